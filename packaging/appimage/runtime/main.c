// The AppImage runtime: the ELF program at the front of the AppImage file.
// It mounts the SquashFS image that follows it (or unpacks it when FUSE is
// not available) and becomes the image's AppRun, keeping its own process id.
#include "extract.h"
#include "image.h"
#include "mount.h"
#include "watch.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kUsage[] =
    "AppImage options (as the first argument):\n"
    "  --appimage-extract [PATTERN]  unpack the image (or the entries matching PATTERN) into ./squashfs-root\n"
    "  --appimage-extract-and-run    unpack to a temporary folder and run from there\n"
    "  --appimage-mount              mount the image, print the mount point, wait until interrupted\n"
    "  --appimage-offset             print the offset of the image in this file\n"
    "  --appimage-help               this text\n"
    "Setting APPIMAGE_EXTRACT_AND_RUN=1 runs from an unpacked copy as well.\n";

// Prints one "AppImage: " line with detail substituted into format, and returns 1 as the runtime's
// failure status.
static int fail(const char* format, const char* detail) {
  fprintf(stderr, "AppImage: ");
  fprintf(stderr, format, detail);
  fputc('\n', stderr);
  return 1;
}

// A folder for a mount point or an unpacked copy, named after the AppImage.
static int make_work_dir(const char* self, const char* kind, char* path, size_t size) {
  // An unset or relative TMPDIR is replaced by /tmp.
  const char* base = getenv("TMPDIR");
  if (!base || base[0] != '/') base = "/tmp";
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", self);
  char name[64];
  // basename may modify its argument, hence the copy. The name is cut to 40 characters. Example:
  // "/opt/My App.AppImage" with kind "mount" becomes ".mount_My_App_AppImage_XXXXXX" under the
  // base.
  snprintf(name, sizeof name, "%.40s", basename(copy));
  for (char* c = name; *c; ++c)
    if (*c == '.' || *c == ' ') *c = '_';
  // A truncated path would lose the XXXXXX template mkdtemp needs.
  if ((size_t)snprintf(path, size, "%s/.%s_%s_XXXXXX", base, kind, name) >= size) return -1;
  return mkdtemp(path) ? 0 : -1;
}

// Sets the variables the program and AppRun rely on and turns this process
// into AppRun; returns only when the exec fails.
static int run_app_dir(const char* self, const char* app_dir, int argc, char** argv) {
  char cwd[PATH_MAX];
  // OWD is set only when the working directory can be read.
  if (getcwd(cwd, sizeof cwd)) setenv("OWD", cwd, 1);
  setenv("APPIMAGE", self, 1);
  setenv("APPDIR", app_dir, 1);
  setenv("ARGV0", argv[0], 1);
  char app_run[PATH_MAX];
  snprintf(app_run, sizeof app_run, "%s/AppRun", app_dir);
  // argc + 1 slots: AppRun's path, argv[1..], and the null that calloc leaves last, as execv
  // requires.
  char** args = calloc((size_t)argc + 1, sizeof *args);
  if (!args) return fail("%s", "out of memory");
  args[0] = app_run;
  for (int i = 1; i < argc; ++i) args[i] = argv[i];
  // On success execv does not return, and AppRun keeps this process id.
  execv(app_run, args);
  int error = errno;
  free(args);
  return fail("cannot run AppRun: %s", strerror(error));
}

// Starts a child that removes `dir` once this process (or the program it
// becomes) has ended. Returns 0 once the child is watching.
static int remove_after_exit(const char* dir) {
  int ready[2];
  // The pipe holds the caller until the child has recorded its parent. The child's closing of its
  // write end signals this, as does its death.
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (child == 0) {
    // Ignoring these keeps a Ctrl-C or hang-up aimed at the program from letting the child remove
    // the folder while the program still runs.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    close(ready[0]);
    ParentWatch parent = appimage_watch_parent();
    close(ready[1]);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    appimage_wait_parent(&parent);
    appimage_remove_tree(dir);
    // _exit skips the atexit handlers and stdio buffers inherited from the parent.
    _exit(0);
  }
  close(ready[1]);
  char byte;
  // Nothing is written, so read returns 0 once the child has closed its end.
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  return 0;
}

// Unpacks the whole image into a fresh folder, arranges its removal, then becomes AppRun from
// there. Every failure removes the folder before reporting.
static int extract_and_run(const char* self, uint64_t offset, int argc, char** argv) {
  char dir[PATH_MAX];
  if (make_work_dir(self, "extracted", dir, sizeof dir) != 0)
    return fail("cannot create a temporary folder: %s", strerror(errno));
  char error[512];
  if (appimage_extract(self, offset, dir, NULL, error, sizeof error) != 0) {
    appimage_remove_tree(dir);
    return fail("cannot unpack the image: %s", error);
  }
  if (remove_after_exit(dir) != 0) {
    appimage_remove_tree(dir);
    return fail("cannot start the clean-up process: %s", strerror(errno));
  }
  return run_app_dir(self, dir, argc, argv);
}

// A failed mount removes the still-empty mount point.
static int mount_image(const char* self, uint64_t offset, char* dir, size_t size, char* error, size_t error_size) {
  if (make_work_dir(self, "mount", dir, size) != 0) {
    snprintf(error, error_size, "cannot create a mount point: %s", strerror(errno));
    return -1;
  }
  if (appimage_mount(self, offset, dir, error, error_size) != 0) {
    rmdir(dir);
    return -1;
  }
  return 0;
}

static int mount_and_wait(const char* self, uint64_t offset) {
  char dir[PATH_MAX], error[512];
  if (mount_image(self, offset, dir, sizeof dir, error, sizeof error) != 0)
    return fail("cannot mount the image: %s", error);
  printf("%s\n", dir);
  fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked signals wait for sigwait instead of taking their default action and ending the
  // process.
  sigprocmask(SIG_BLOCK, &signals, NULL);
  int received;
  sigwait(&signals, &received);
  return 0;  // the serving child unmounts once this process has gone
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  // /proc/self/exe resolves to the AppImage file, which holds both the runtime and the image.
  if (!realpath("/proc/self/exe", self)) return fail("cannot find this AppImage: %s", strerror(errno));
  uint64_t offset = 0;
  // Every option, even --appimage-help, fails on a file without a SquashFS image.
  const char* broken = appimage_image_offset(self, &offset);
  if (broken) return fail("%s", broken);

  const char* option = argc > 1 ? argv[1] : "";
  // 11 is the length of "--appimage-". Any other first argument is passed on to the program.
  if (strncmp(option, "--appimage-", 11) == 0) {
    if (strcmp(option, "--appimage-offset") == 0) {
      printf("%llu\n", (unsigned long long)offset);
      return 0;
    }
    if (strcmp(option, "--appimage-extract") == 0) {
      char error[512];
      if (appimage_extract(self, offset, "squashfs-root", argc > 2 ? argv[2] : NULL, error, sizeof error) != 0)
        return fail("cannot unpack the image: %s", error);
      return 0;
    }
    if (strcmp(option, "--appimage-extract-and-run") == 0) {
      // Drops the option by moving argv[0] into its slot. Example: "app --appimage-extract-and-run
      // -v" gives AppRun just "-v".
      argv[1] = argv[0];
      return extract_and_run(self, offset, argc - 1, argv + 1);
    }
    if (strcmp(option, "--appimage-mount") == 0) return mount_and_wait(self, offset);
    if (strcmp(option, "--appimage-help") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    fail("unknown option %s", option);
    fputs(kUsage, stderr);
    // Exit status 2 marks an unknown option, apart from the runtime's other failures.
    return 2;
  }

  const char* extract_setting = getenv("APPIMAGE_EXTRACT_AND_RUN");
  if (extract_setting && strcmp(extract_setting, "1") == 0) return extract_and_run(self, offset, argc, argv);
  char dir[PATH_MAX], error[512];
  // Mounting comes first. Only a failed mount falls back to an unpacked copy, with the FUSE
  // message shown.
  if (mount_image(self, offset, dir, sizeof dir, error, sizeof error) == 0) return run_app_dir(self, dir, argc, argv);
  fprintf(stderr, "AppImage: cannot mount the image (%s); running from an unpacked copy\n", error);
  return extract_and_run(self, offset, argc, argv);
}
