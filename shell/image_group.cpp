// `image` and `resources`: images a page creates live in its resource table
// as RGBA pixels until it closes them or goes away.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/gobject_ptr.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/ipc_message.h"
#include "shell/main_call.h"
#include "shell/page_state.h"
#include "shell/window.h"

namespace tavrin::shell {

namespace {

// Bigger images are refused before they are decoded in full: a few hundred
// bytes of compressed input could otherwise ask for gigabytes.
constexpr std::uint64_t kMaxImagePixels = 4096 * 4096;
constexpr std::size_t kDecodeChunk = 4096;
constexpr std::string_view kNoFilesForPages = "images are not read from files on behalf of pages";
constexpr std::string_view kNoPage = "the calling page is gone";
constexpr std::string_view kOverBudget = "the page's images would take more than 256 MiB";
static_assert(kMaxPageResourceBytes == std::size_t{256} << 20, "say the limit in kOverBudget");

using Args = const nlohmann::json&;
using Context = const CommandContext&;

// Pixels made by the page (`rgba`, RGBA rows) or decoded (`decoded`, kept
// as the decoder left them, three or four channels, so that no second copy
// of a large image is ever made).
struct Image final : PageResource {
  explicit Image(MemoryReservation reserved) : reservation(std::move(reserved)) {}
  MemoryReservation reservation;  // the pixels' share of the page's budget
  std::vector<std::uint8_t> rgba;
  GObjectPtr<GdkPixbuf> decoded;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Calls `row(pixels, channels)` for each row, top to bottom.
  template <class F>
  void each_row(F&& row) const {
    if (!decoded) {
      for (std::uint32_t y = 0; y < height; ++y) row(rgba.data() + std::size_t{y} * width * 4, 4);
      return;
    }
    const guint8* pixels = gdk_pixbuf_read_pixels(decoded.get());
    const int stride = gdk_pixbuf_get_rowstride(decoded.get());
    const int channels = gdk_pixbuf_get_n_channels(decoded.get());
    for (std::uint32_t y = 0; y < height; ++y) row(pixels + std::size_t{y} * stride, channels);
  }
};

// The budget of the calling page's resources, taken before any pixels are.
Result<std::shared_ptr<MemoryBudget>> page_budget(Context context) {
  return call_on_main<std::shared_ptr<MemoryBudget>>(
      context.app, [&](App& app) -> Result<std::shared_ptr<MemoryBudget>> {
        PageState* page = find_page_state(app, context.webview_label);
        if (page == nullptr) return fail(std::string(kNoPage));
        return page->memory_budget();
      });
}

Result<std::vector<std::uint8_t>> byte_list(Args args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array())
    return fail("argument `" + std::string(key) + "` must be a list of bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(it->size());
  for (const nlohmann::json& item : *it) {
    if (!is_non_negative_integer(item) || item.get<std::uint64_t>() > 255)
      return fail("argument `" + std::string(key) + "` must be a list of bytes");
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return bytes;
}

Result<std::uint32_t> add_image(Context context, std::shared_ptr<Image> image) {
  return call_on_main<std::uint32_t>(context.app, [&](App& app) -> Result<std::uint32_t> {
    PageState* page = find_page_state(app, context.webview_label);
    if (page == nullptr) return fail(std::string(kNoPage));
    return page->add_resource(std::move(image));
  });
}

// Main thread: the image `rid` of the calling page.
Result<std::shared_ptr<const Image>> lookup_image(App& app, Args args, Context context) {
  auto rid = TAVRIN_TRY(unsigned_arg(args, "rid"));
  PageState* page = find_page_state(app, context.webview_label);
  auto image = page != nullptr && rid <= UINT32_MAX
                   ? std::dynamic_pointer_cast<const Image>(
                         page->resource(static_cast<std::uint32_t>(rid)))
                   : nullptr;
  if (!image) return fail("resource id " + std::to_string(rid) + " is not an image");
  return image;
}

CommandResult new_image(Args args, Context context) {
  auto width = TAVRIN_TRY(unsigned_arg(args, "width"));
  auto height = TAVRIN_TRY(unsigned_arg(args, "height"));
  auto rgba = TAVRIN_TRY(byte_list(args, "rgba"));
  if (width == 0 || height == 0 || width > kMaxImagePixels || height > kMaxImagePixels ||
      width * height > kMaxImagePixels)
    return fail("image size " + std::to_string(width) + "x" + std::to_string(height) +
                " is out of range");
  if (rgba.size() != width * height * 4)
    return fail("`rgba` holds " + std::to_string(rgba.size()) + " bytes, not width x height x 4");
  auto budget = TAVRIN_TRY(page_budget(context));
  auto reserved = MemoryReservation::take(std::move(budget), rgba.size());
  if (!reserved) return fail(std::string(kOverBudget));
  auto image = std::make_shared<Image>(std::move(*reserved));
  image->rgba = std::move(rgba);
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  return TAVRIN_TRY(add_image(context, std::move(image)));
}

// Decodes the bytes, reserving the pixels' bytes from the calling page's
// budget as soon as the image's size is known and before they are allocated.
Result<std::shared_ptr<Image>> decode(const std::vector<std::uint8_t>& bytes, Context context) {
  struct Sizing {
    Context context;
    std::optional<MemoryReservation> reserved;
    std::optional<Error> page_error;
    bool too_big = false;
    bool over_budget = false;
    bool refused() const { return too_big || over_budget || page_error; }
  } sizing{context, std::nullopt, std::nullopt};
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader*, int width, int height, gpointer data) {
                     auto* sizing = static_cast<Sizing*>(data);
                     if (sizing->refused() || sizing->reserved) return;
                     if (width <= 0 || height <= 0 ||
                         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
                             kMaxImagePixels) {
                       sizing->too_big = true;
                       return;
                     }
                     auto budget = page_budget(sizing->context);
                     if (!budget) {
                       sizing->page_error = budget.error();
                       return;
                     }
                     sizing->reserved = MemoryReservation::take(
                         std::move(*budget), static_cast<std::size_t>(width) * height * 4);
                     if (!sizing->reserved) sizing->over_budget = true;
                   }),
                   &sizing);
  GErrorOut error;
  bool ok = true;
  for (std::size_t at = 0; ok && !sizing.refused() && at < bytes.size(); at += kDecodeChunk) {
    std::size_t size = std::min(kDecodeChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, size, error.out());
  }
  // Closing also reports a truncated image; a refused one is closed anyway.
  GErrorOut close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? close_error.out() : nullptr);
  std::string reason = error ? error.message() : close_error ? close_error.message() : "";
  GdkPixbuf* pixbuf =
      ok && closed && !sizing.refused() ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  std::shared_ptr<Image> image;
  if (pixbuf != nullptr && sizing.reserved && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_n_channels(pixbuf) == (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3)) {
    image = std::make_shared<Image>(std::move(*sizing.reserved));
    image->decoded = GObjectPtr<GdkPixbuf>::retain(pixbuf);
    image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  }
  if (sizing.too_big) return fail("the image is larger than the shell accepts");
  if (sizing.over_budget) return fail(std::string(kOverBudget));
  if (sizing.page_error) return std::unexpected(*sizing.page_error);
  if (!image)
    return fail("the bytes are not an image the shell can read" +
                (reason.empty() ? std::string() : ": " + reason));
  return image;
}

CommandResult image_from_bytes(Args args, Context context) {
  auto bytes = TAVRIN_TRY(byte_list(args, "bytes"));
  auto image = TAVRIN_TRY(decode(bytes, context));
  return TAVRIN_TRY(add_image(context, std::move(image)));
}

// The lookup is the main thread's; turning the pixels into an answer, which
// can be megabytes, is the worker's.
CommandResult image_rgba(Args args, Context context) {
  auto image = TAVRIN_TRY(call_on_main<std::shared_ptr<const Image>>(
      context.app, [&](App& app) { return lookup_image(app, args, context); }));
  // Written as text straight from the pixels: a JSON value with a node per
  // byte would take sixteen times the image. Decoded images without alpha
  // get an opaque one on the way.
  std::vector<std::uint8_t> text;
  text.reserve(std::size_t{image->width} * image->height * 16 + 2);
  text.push_back('[');
  auto put = [&text](unsigned value) {
    if (text.size() > 1) text.push_back(',');
    if (value >= 100) text.push_back(static_cast<std::uint8_t>('0' + value / 100));
    if (value >= 10) text.push_back(static_cast<std::uint8_t>('0' + value / 10 % 10));
    text.push_back(static_cast<std::uint8_t>('0' + value % 10));
  };
  const std::uint32_t width = image->width;
  image->each_row([&](const std::uint8_t* row, int channels) {
    for (std::uint32_t x = 0; x < width; ++x, row += channels) {
      put(row[0]);
      put(row[1]);
      put(row[2]);
      put(channels == 4 ? row[3] : 255);
    }
  });
  text.push_back(']');
  return json_text_answer(std::move(text));
}

CommandResult image_size(App& app, Args args, Context context) {
  auto image = TAVRIN_TRY(lookup_image(app, args, context));
  return nlohmann::json{{"width", image->width}, {"height", image->height}};
}

CommandResult close_resource(App& app, Args args, Context context) {
  auto rid = TAVRIN_TRY(unsigned_arg(args, "rid"));
  PageState* page = find_page_state(app, context.webview_label);
  if (page == nullptr || rid > UINT32_MAX ||
      !page->close_resource(static_cast<std::uint32_t>(rid)))
    return fail("resource id " + std::to_string(rid) + " is invalid");
  return nullptr;
}

}  // namespace

std::unique_ptr<CommandGroup> make_image_group() {
  // Checking and decoding bytes is the worker's; only storing the image in
  // the page's table waits for the main thread.
  CommandTable commands{
      {"new", on_worker(new_image)},
      {"from_bytes", on_worker(image_from_bytes)},
      // A remote page must not get the pixels of the user's files.
      {"from_path", on_worker([](Args, Context) -> CommandResult {
         return fail(std::string(kNoFilesForPages));
       })},
      {"rgba", on_worker(image_rgba)},
      {"size", on_main(image_size)},
  };
  return std::make_unique<TableCommandGroup>("image", std::move(commands));
}

std::unique_ptr<CommandGroup> make_resources_group() {
  CommandTable commands{{"close", on_main(close_resource)}};
  return std::make_unique<TableCommandGroup>("resources", std::move(commands));
}

}  // namespace tavrin::shell
