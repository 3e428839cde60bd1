// `image` and `resources`: images a page creates live in its resource table
// as RGBA pixels until it closes them or goes away.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "base/gobject_ptr.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/main_call.h"
#include "shell/window.h"

namespace tavrin::shell {

namespace {

// Bigger images are refused before they are decoded in full: a few hundred
// bytes of compressed input could otherwise ask for gigabytes.
constexpr std::uint64_t kMaxImagePixels = 4096 * 4096;
constexpr std::size_t kDecodeChunk = 4096;
constexpr std::string_view kNoFilesForPages = "images are not read from files on behalf of pages";
constexpr std::string_view kNoPage = "the calling page is gone";

struct Image final : PageResource {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using Args = const nlohmann::json&;
using Context = const CommandContext&;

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
  auto image = std::make_shared<Image>();
  image->rgba = std::move(rgba);
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  return TAVRIN_TRY(add_image(context, std::move(image)));
}

Result<std::shared_ptr<Image>> decode(const std::vector<std::uint8_t>& bytes) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  bool too_big = false;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader*, int width, int height, gpointer flag) {
                     if (width <= 0 || height <= 0 ||
                         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
                             kMaxImagePixels)
                       *static_cast<bool*>(flag) = true;
                   }),
                   &too_big);
  GErrorOut error;
  bool ok = true;
  for (std::size_t at = 0; ok && !too_big && at < bytes.size(); at += kDecodeChunk) {
    std::size_t size = std::min(kDecodeChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, size, error.out());
  }
  // Closing also reports a truncated image; a refused one is closed anyway.
  GErrorOut close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? close_error.out() : nullptr);
  std::string reason = error ? error.message() : close_error ? close_error.message() : "";
  GdkPixbuf* pixbuf =
      ok && closed && !too_big ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  std::shared_ptr<Image> image;
  if (pixbuf != nullptr) {
    auto with_alpha = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    image = std::make_shared<Image>();
    image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
    image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
    int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
    for (std::uint32_t row = 0; row < image->height; ++row) {
      const guint8* start = pixels + static_cast<std::size_t>(row) * stride;
      image->rgba.insert(image->rgba.end(), start, start + image->width * 4);
    }
  }
  if (too_big) return fail("the image is larger than the shell accepts");
  if (!image)
    return fail("the bytes are not an image the shell can read" +
                (reason.empty() ? std::string() : ": " + reason));
  return image;
}

CommandResult image_from_bytes(Args args, Context context) {
  auto bytes = TAVRIN_TRY(byte_list(args, "bytes"));
  auto image = TAVRIN_TRY(decode(bytes));
  return TAVRIN_TRY(add_image(context, std::move(image)));
}

// The lookup is the main thread's; turning the pixels into an answer, which
// can be megabytes, is the worker's.
CommandResult image_rgba(Args args, Context context) {
  auto image = TAVRIN_TRY(call_on_main<std::shared_ptr<const Image>>(
      context.app, [&](App& app) { return lookup_image(app, args, context); }));
  return nlohmann::json(image->rgba);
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
