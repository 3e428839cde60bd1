/* A real ELF program for the update cases to install and restart into:
 * appends one JSON line {"program", "args", "cwd", "pid", "probe"} to the
 * file named by TAVRIN_E2E_LAUNCH_LOG (the harness's launch log), where
 * "probe" is TAVRIN_E2E_PROBE as inherited, and exits 0. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void append_json_string(char **out, size_t *len, size_t *cap, const char *text) {
  size_t need = *len + strlen(text) * 6 + 3;
  if (need > *cap) {
    *cap = need * 2;
    *out = realloc(*out, *cap);
  }
  (*out)[(*len)++] = '"';
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      (*out)[(*len)++] = '\\';
      (*out)[(*len)++] = (char)*p;
    } else if (*p < 0x20) {
      *len += (size_t)sprintf(*out + *len, "\\u%04x", *p);
    } else {
      (*out)[(*len)++] = (char)*p;
    }
  }
  (*out)[(*len)++] = '"';
}

static void append_raw(char **out, size_t *len, size_t *cap, const char *text) {
  size_t n = strlen(text);
  if (*len + n + 1 > *cap) {
    *cap = (*len + n + 1) * 2;
    *out = realloc(*out, *cap);
  }
  memcpy(*out + *len, text, n);
  *len += n;
}

int main(int argc, char **argv) {
  const char *log = getenv("TAVRIN_E2E_LAUNCH_LOG");
  if (log == NULL) return 3;
  size_t len = 0, cap = 256;
  char *out = malloc(cap);
  const char *slash = strrchr(argv[0], '/');
  append_raw(&out, &len, &cap, "{\"program\": ");
  append_json_string(&out, &len, &cap, slash ? slash + 1 : argv[0]);
  append_raw(&out, &len, &cap, ", \"path\": ");
  append_json_string(&out, &len, &cap, argv[0]);
  append_raw(&out, &len, &cap, ", \"args\": [");
  for (int i = 1; i < argc; ++i) {
    if (i > 1) append_raw(&out, &len, &cap, ", ");
    append_json_string(&out, &len, &cap, argv[i]);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) strcpy(cwd, "?");
  append_raw(&out, &len, &cap, "], \"cwd\": ");
  append_json_string(&out, &len, &cap, cwd);
  char pid[32];
  snprintf(pid, sizeof pid, ", \"pid\": %d, \"probe\": ", (int)getpid());
  append_raw(&out, &len, &cap, pid);
  const char *probe = getenv("TAVRIN_E2E_PROBE");
  if (probe != NULL)
    append_json_string(&out, &len, &cap, probe);
  else
    append_raw(&out, &len, &cap, "null");
  append_raw(&out, &len, &cap, "}\n");
  /* One write of one line, as the other recorders do. */
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 4;
  ssize_t written = write(fd, out, len);
  close(fd);
  free(out);
  return written == (ssize_t)len ? 0 : 5;
}
