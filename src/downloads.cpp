#include "src/downloads.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include "base/gobject_ptr.h"
#include "base/percent_encode.h"
#include "plugins/notification_plugin.h"
#include "plugins/opener_plugin.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/download_name.h"
#include "src/navigation_decision.h"

namespace tavrin::app {

namespace {

constexpr char kDownloadsFolder[] = "Downloads";
// The engine writes a download to this name beside its destination and
// renames it into place at the end.
constexpr char kEngineTemporarySuffix[] = ".wkdownload";
// The notification of a saved download ("Downloaded"); its body is the file's name.
constexpr char kDownloadedTitle[] = "Đã tải xuống";
// The notification of a download that did not land ("Could not download").
constexpr char kDownloadFailedTitle[] = "Không tải xuống được";

// What one download needs once it has started; owned by the download object.
struct DownloadJob {
  shell::App* app;
  std::string name;  // what the user is told the download is called
  std::string path;  // set once a destination is claimed
  bool failed = false;
};

// Claims `name` in `directory` by creating it exclusively: a second
// download of the same name at the same moment cannot get it too. A name
// whose engine temporary exists in any form (a symbolic link left by an
// archive, a crashed download) is passed over, since the engine would
// write through it; so is a name that is another download's temporary.
NameClaim claim_in(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  const std::string_view suffix = kEngineTemporarySuffix;
  struct stat info {};
  if (lstat((path + kEngineTemporarySuffix).c_str(), &info) == 0) return NameClaim::kTaken;
  if (errno != ENOENT) return NameClaim::kFailed;
  if (path.ends_with(suffix) &&
      lstat(path.substr(0, path.size() - suffix.size()).c_str(), &info) == 0)
    return NameClaim::kTaken;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? NameClaim::kTaken : NameClaim::kFailed;
  close(fd);
  return NameClaim::kClaimed;
}

// Removes the file claimed for a download that failed, unless the engine
// has written into it (it removes what it wrote itself).
void release_claim(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    (void)unlink(path.c_str());
}

// Takes every execute bit off what was written, without following a link
// that may have replaced the file meanwhile.
void make_not_executable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0)
    (void)fchmod(fd, info.st_mode & 07666);
  close(fd);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  g_autofree gchar* valid = g_utf8_make_valid(suggested != nullptr ? suggested : "", -1);
  job->name = clean_download_name(valid);
  auto directory = download_directory();
  if (!directory || g_mkdir_with_parents(directory->c_str(), 0755) != 0) {
    webkit_download_cancel(download);
    return TRUE;
  }
  auto claimed = claim_download_name(
      job->name, [&](const std::string& candidate) { return claim_in(*directory, candidate); });
  if (!claimed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  job->name = *claimed;
  job->path = *directory + "/" + *claimed;
  g_autofree gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The destination is the empty file claimed above, ours to replace.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  job->failed = true;
  if (!job->path.empty()) release_claim(job->path);
  // The user asked for the file; that it is not coming is news to them.
  (void)desktop::show_notification(
      job->app->handle(),
      desktop::ShellNotification{.title = kDownloadFailedTitle, .body = job->name, .on_click = {}});
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  if (job->failed || job->path.empty()) return;
  make_not_executable(job->path);
  g_autofree gchar* folder = g_path_get_dirname(job->path.c_str());
  // A click on it shows the folder, as the user asked for it.
  (void)desktop::show_notification(
      job->app->handle(),
      desktop::ShellNotification{
          .title = kDownloadedTitle,
          .body = job->name,
          .on_click =
              [folder = std::string(folder)](shell::App& app) {
                if (auto* opener = dynamic_cast<desktop::OpenerPlugin*>(app.find_plugin("opener")))
                  opener->open_for_navigation(folder, true);
              },
      });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<shell::App*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto target = url::Url::parse(uri != nullptr ? uri : "");
  const std::string_view dashboard_host = app->config().dashboard_host;
  // The same table as navigations: "/dl/" and other hosts go to the browser,
  // schemes the window may not show are dropped, blob and data are saved.
  const auto local_pages = app->config().local_development ? navigation::LocalPages::kInWindow
                                                           : navigation::LocalPages::kToBrowser;
  const navigation::Decision decision = target ? navigation::decide(*target, dashboard_host, local_pages)
                                               : navigation::Decision::kBlock;
  if (decision != navigation::Decision::kAllow) {
    webkit_download_cancel(download);
    if (decision == navigation::Decision::kOpenOutsideAndBlock)
      if (auto* opener = dynamic_cast<desktop::OpenerPlugin*>(app->find_plugin("opener")))
        opener->open_for_navigation(navigation::outside_text(*target, dashboard_host), false);
    return;
  }
  // Named after the address until the response names it.
  g_autofree gchar* address_name =
      g_utf8_make_valid(url::percent_decode(target->pathname()).c_str(), -1);
  auto* job = new DownloadJob{app, clean_download_name(address_name), {}};
  g_object_set_data_full(G_OBJECT(download), "tavrin-download", job,
                         [](gpointer p) { delete static_cast<DownloadJob*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

std::optional<std::string> download_directory() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && g_path_is_absolute(xdg))
    return std::string(xdg);
  const char* home = g_get_home_dir();
  if (home == nullptr || !g_path_is_absolute(home)) return std::nullopt;
  return std::string(home) + "/" + kDownloadsFolder;
}

void handle_downloads(shell::Window& window) {
  WebKitWebContext* context = webkit_web_view_get_context(window.web_view());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &window.app());
}

}  // namespace tavrin::app
