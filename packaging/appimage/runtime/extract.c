// Unpacking the AppImage's file system image (see extract.h).
// The SquashFS headers must come first: they set feature macros of their own.
#include <squashfuse.h>
#include <squashfuse/traverse.h>

#include "extract.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// kChunk is the size of the buffer write_file copies through, 1 MiB. kMaxDepth bounds the
// directory stack, so the image can nest at most kMaxDepth - 1 directories below the target.
enum { kChunk = 1 << 20, kMaxDepth = 256 };

// State of one appimage_extract call: the open image, the caller's error buffer that fail writes
// into, and the stack of directories that mirrors the traversal.
typedef struct {
  sqfs fs;
  char* error;
  size_t error_size;
  // Directories from the target (level 0) down to the current one; a
  // directory is created only when something inside it is unpacked.
  struct {
    char* name;
    int fd;
    sqfs_inode inode;
  } dirs[kMaxDepth];
  // Index of the current directory in dirs. Level 0 is the target itself, whose name stays null.
  int depth;
} Extraction;

// Formats into the caller's buffer, truncated to error_size, and returns -1 so callers can write
// `return fail(...)`. A later failure overwrites an earlier message.
static int fail(Extraction* x, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(x->error, x->error_size, format, args);
  va_end(args);
  return -1;
}

// A name from the image must be one path component.
static int safe_name(const char* name) {
  // Rejecting "", ".", ".." and any '/' keeps every entry one component created relative to its
  // parent's descriptor, so no name can climb out of or skip past the stack.
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == NULL;
}

// Opens (creating if needed) every directory of the stack down to the current one.
static int open_parents(Extraction* x) {
  // Goes downward because a level can be opened only after its parent's descriptor exists. Levels
  // already open are skipped. Example: at depth 3 with only level 1 open, levels 2 and 3 are
  // created and opened in that order.
  for (int level = 1; level <= x->depth; ++level) {
    if (x->dirs[level].fd >= 0) continue;
    int parent = x->dirs[level - 1].fd;
    const char* name = x->dirs[level].name;
    // EEXIST is accepted so an existing tree is reused. Mode 0700 holds until close_directory
    // applies the image's mode.
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
      return fail(x, "cannot create directory %s: %s", name, strerror(errno));
    // O_NOFOLLOW makes this fail when the existing name is a symbolic link, so a link in the
    // target cannot redirect later writes.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(x, "cannot open directory %s: %s", name, strerror(errno));
    x->dirs[level].fd = fd;
  }
  return 0;
}

// Clears a non-directory entry so the caller can create with O_EXCL. A missing entry is fine; an
// existing directory of that name makes unlinkat fail and is reported.
static int remove_existing(Extraction* x, int dir, const char* name) {
  if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
    return fail(x, "cannot replace %s: %s", name, strerror(errno));
  return 0;
}

static int write_file(Extraction* x, int dir, const char* name, sqfs_inode* inode) {
  if (remove_existing(x, dir, name) != 0) return -1;
  // After the unlink, O_EXCL guarantees a new file rather than an existing file or a link's
  // target. 0600 holds until fchmod.
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(x, "cannot create %s: %s", name, strerror(errno));
  char* buffer = malloc(kChunk);
  int result = buffer ? 0 : fail(x, "out of memory");
  uint64_t size = inode->xtra.reg.file_size;
  // Example: a 2.5 MiB file takes reads of 1 MiB, 1 MiB and 0.5 MiB. A read yielding no bytes
  // fails the file instead of looping forever.
  for (uint64_t done = 0; result == 0 && done < size;) {
    sqfs_off_t want = (sqfs_off_t)(size - done < kChunk ? size - done : kChunk);
    if (sqfs_read_range(&x->fs, inode, (sqfs_off_t)done, &want, buffer) != SQFS_OK || want <= 0) {
      result = fail(x, "cannot read %s from the image", name);
      break;
    }
    // write may take fewer bytes than asked, so this continues from `written` until the chunk is
    // out, retrying on EINTR.
    for (sqfs_off_t written = 0; written < want;) {
      ssize_t n = write(fd, buffer + written, (size_t)(want - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = fail(x, "cannot write %s: %s", name, strerror(errno));
        break;
      }
      written += n;
    }
    done += (uint64_t)want;
  }
  free(buffer);
  if (result == 0) {
    struct timespec times[2] = {{.tv_sec = inode->base.mtime}, {.tv_sec = inode->base.mtime}};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    if (fchmod(fd, inode->base.mode & 07777) != 0 || futimens(fd, times) != 0)
      result = fail(x, "cannot set the mode of %s: %s", name, strerror(errno));
  }
  // close can report a delayed write error, so its failure counts when nothing failed before.
  if (close(fd) != 0 && result == 0) result = fail(x, "cannot write %s: %s", name, strerror(errno));
  return result;
}

static int write_symlink(Extraction* x, int dir, const char* name, sqfs_inode* inode) {
  // One byte beyond the stored link length leaves room for a terminator.
  size_t size = inode->xtra.symlink_size + 1;
  char* target = malloc(size);
  if (!target) return fail(x, "out of memory");
  int result = sqfs_readlink(&x->fs, inode, target, &size) == SQFS_OK
                   ? 0
                   : fail(x, "cannot read the link %s from the image", name);
  // The old entry is removed only after the target was read, so a failed read leaves it in place.
  if (result == 0) result = remove_existing(x, dir, name);
  if (result == 0 && symlinkat(target, dir, name) != 0)
    result = fail(x, "cannot create the link %s: %s", name, strerror(errno));
  free(target);
  return result;
}

// Pops the current level at the traversal's end of directory. Its mode is set only now, after
// everything inside was written, with 0700 added so the owner keeps full access. A level that was
// never opened is only popped.
static int close_directory(Extraction* x) {
  int result = 0;
  if (x->dirs[x->depth].fd >= 0) {
    if (fchmod(x->dirs[x->depth].fd, (x->dirs[x->depth].inode.base.mode & 07777) | 0700) != 0)
      result = fail(x, "cannot set the mode of %s: %s", x->dirs[x->depth].name, strerror(errno));
    close(x->dirs[x->depth].fd);
  }
  free(x->dirs[x->depth].name);
  --x->depth;
  return result;
}

static int extract_entry(Extraction* x, sqfs_traverse* walk, const char* pattern) {
  const char* name = sqfs_dentry_name(&walk->entry);
  if (!safe_name(name)) return fail(x, "the image holds an unsafe name: %s", name);
  sqfs_inode inode;
  if (sqfs_inode_get(&x->fs, &inode, sqfs_dentry_inode(&walk->entry)) != SQFS_OK)
    return fail(x, "cannot read the entry %s from the image", walk->path);
  // With flags 0, '*' also matches '/', so a pattern selects entries at any depth under a prefix.
  // walk->path is the path inside the image.
  int wanted = pattern == NULL || fnmatch(pattern, walk->path, 0) == 0;

  if (S_ISDIR(inode.base.mode)) {
    // Checked before the increment so dirs[depth] never goes past kMaxDepth - 1.
    if (x->depth + 1 >= kMaxDepth) return fail(x, "the image nests directories too deeply");
    ++x->depth;
    x->dirs[x->depth].name = strdup(name);
    x->dirs[x->depth].fd = -1;
    x->dirs[x->depth].inode = inode;
    // The slot is filled before this check, so the unwinding loop in appimage_extract sees fd -1
    // here and frees a null name.
    if (!x->dirs[x->depth].name) return fail(x, "out of memory");
    return wanted ? open_parents(x) : 0;
  }
  if (!wanted) return 0;
  if (open_parents(x) != 0) return -1;
  int dir = x->dirs[x->depth].fd;
  if (S_ISREG(inode.base.mode)) return write_file(x, dir, name, &inode);
  if (S_ISLNK(inode.base.mode)) return write_symlink(x, dir, name, &inode);
  return 0;  // devices, pipes and sockets have no place in an application image
}

// Opens the image, prepares the target, then replays the traversal. Each dir_end pops a level
// through close_directory; each other entry goes to extract_entry. The first failure stops the
// walk, and cleanup closes whatever is still open.
int appimage_extract(const char* image, uint64_t offset, const char* target, const char* pattern, char* error,
                     size_t error_size) {
  Extraction* x = calloc(1, sizeof *x);
  if (!x) {
    snprintf(error, error_size, "out of memory");
    return -1;
  }
  x->error = error;
  x->error_size = error_size;
  // calloc left fd 0, a valid descriptor, so -1 marks the target as not yet opened for the final
  // close.
  x->dirs[0].fd = -1;
  int result = 0;
  if (sqfs_open_image(&x->fs, image, (size_t)offset) != SQFS_OK) {
    free(x);
    snprintf(error, error_size, "cannot read the image in %s", image);
    return -1;
  }
  // An existing target is reused and its own mode is left unchanged.
  if (mkdir(target, 0755) != 0 && errno != EEXIST) {
    result = fail(x, "cannot create %s: %s", target, strerror(errno));
  } else {
    x->dirs[0].fd = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (x->dirs[0].fd < 0) result = fail(x, "cannot open %s: %s", target, strerror(errno));
  }
  sqfs_traverse walk;
  // walking records whether the traversal opened, so it is closed only then.
  int walking = result == 0 && sqfs_traverse_open(&walk, &x->fs, sqfs_inode_root(&x->fs)) == SQFS_OK;
  if (result == 0 && !walking) result = fail(x, "cannot list the image");
  sqfs_err walk_error = SQFS_OK;
  // sqfs_traverse_next reports a listing failure through walk_error, which is checked after the
  // loop.
  while (result == 0 && walking && sqfs_traverse_next(&walk, &walk_error)) {
    result = walk.dir_end ? close_directory(x) : extract_entry(x, &walk, pattern);
  }
  if (result == 0 && walk_error != SQFS_OK) result = fail(x, "cannot list the image");
  if (walking) sqfs_traverse_close(&walk);
  // Unwinds levels still open after an early stop. A complete walk has already popped them all. No
  // modes are applied here.
  while (x->depth > 0) {
    if (x->dirs[x->depth].fd >= 0) close(x->dirs[x->depth].fd);
    free(x->dirs[x->depth].name);
    --x->depth;
  }
  if (x->dirs[0].fd >= 0) close(x->dirs[0].fd);
  sqfs_destroy(&x->fs);
  free(x);
  return result;
}

// With FTW_DEPTH a directory arrives as FTW_DP after its contents, so rmdir finds it empty. Errors
// are ignored so the walk goes on.
static int remove_one(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)ftw;
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;  // remove as much as possible
}

// FTW_PHYS reports symbolic links themselves, which are unlinked, not followed. 16 caps the
// descriptors nftw holds open at once.
void appimage_remove_tree(const char* path) { nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS); }
