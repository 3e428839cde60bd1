// FUSE service of the AppImage's image (see mount.h).
// The SquashFS headers must come first: they set feature macros of their own.
#include <squashfuse/ll.h>

#include "mount.h"
#include "watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// libfuse reports why a mount failed through its log; keep the last line
// for the runtime's own message instead of printing it.
static char last_fuse_message[256];

static void keep_fuse_message(enum fuse_log_level level, const char* format, va_list args) {
  (void)level;
  vsnprintf(last_fuse_message, sizeof last_fuse_message, format, args);
  size_t n = strlen(last_fuse_message);
  while (n > 0 && (last_fuse_message[n - 1] == '\n' || last_fuse_message[n - 1] == ' '))
    last_fuse_message[--n] = '\0';
}

static void send_status(int fd, const char* message) {
  // An empty message says the mount is ready.
  size_t length = strlen(message);
  ssize_t ignored = write(fd, message, length + 1);
  (void)ignored;
  close(fd);
}

// Runs in the child: mount, report, then serve until the parent has gone.
static void serve(const char* image, uint64_t offset, const char* mountpoint, int status_fd) {
  // Terminal and session signals are meant for the program; the file system
  // has to outlive it until it has really exited.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  ParentWatch parent = appimage_watch_parent();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
  }

  fuse_set_log_func(keep_fuse_message);
  sqfs_ll* ll = sqfs_ll_open(image, (size_t)offset);
  if (!ll) {
    send_status(status_fd, "cannot read the image");
    _exit(1);
  }
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;

  char* argv[] = {"tavrin-appimage", "-o", "ro,nodev,nosuid,fsname=tavrin-appimage,subtype=squashfs", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  sqfs_ll_chan channel;
  if (sqfs_ll_mount(&channel, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) {
    send_status(status_fd, last_fuse_message[0] ? last_fuse_message : "FUSE mount failed");
    _exit(1);
  }
  send_status(status_fd, "");

  struct fuse_session* session = channel.session;
  struct fuse_buf buffer;
  memset(&buffer, 0, sizeof buffer);
  struct pollfd fds[2] = {{.fd = fuse_session_fd(session), .events = POLLIN},
                          {.fd = parent.pidfd, .events = POLLIN}};
  for (;;) {
    int ready = poll(fds, parent.pidfd >= 0 ? 2 : 1, parent.pidfd >= 0 ? -1 : 500);
    if (ready < 0 && errno != EINTR) break;
    if (appimage_parent_gone(&parent)) break;
    if (fds[0].revents & POLLIN) {
      int received = fuse_session_receive_buf(session, &buffer);
      if (received == -EINTR || received == -EAGAIN) continue;
      if (received <= 0) break;  // unmounted from outside
      fuse_session_process_buf(session, &buffer);
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      break;
    }
  }
  free(buffer.mem);
  sqfs_ll_unmount(&channel, mountpoint);
  rmdir(mountpoint);
  _exit(0);  // the image and its caches go with the process
}

int appimage_mount(const char* image, uint64_t offset, const char* mountpoint, char* error, size_t error_size) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    snprintf(error, error_size, "pipe: %s", strerror(errno));
    return -1;
  }
  pid_t child = fork();
  if (child < 0) {
    snprintf(error, error_size, "fork: %s", strerror(errno));
    close(status[0]);
    close(status[1]);
    return -1;
  }
  if (child == 0) {
    close(status[0]);
    serve(image, offset, mountpoint, status[1]);
  }
  close(status[1]);
  char message[256];
  size_t length = 0;
  for (;;) {
    ssize_t n = read(status[0], message + length, sizeof message - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += (size_t)n;
    if (memchr(message, '\0', length) || length == sizeof message - 1) break;
  }
  close(status[0]);
  message[length] = '\0';
  if (length > 0 && message[0] == '\0') return 0;  // mounted; the child serves on
  waitpid(child, NULL, 0);
  snprintf(error, error_size, "%s", length > 0 ? message : "the FUSE service ended unexpectedly");
  return -1;
}
