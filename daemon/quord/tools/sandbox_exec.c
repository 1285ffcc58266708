/* The last step into an agent command's sandbox, compiled: the same program as sandbox_exec.py.

       sandbox-exec --workspace DIR [--read DIR]... [--write DIR]... [--device FILE]...
           [--limit NAME=VALUE]... -- PROGRAM ARG...

   bubblewrap starts it inside the sandbox it made, once for every command, so what it costs is paid
   by every command: an interpreter's start-up was most of the sandbox's time. It does what the
   Python helper does, step for step and with the same words (tests/test_sandbox_exec.py runs one
   table of cases against both): no_new_privs, the bounds, SIGXFSZ ignored and SIGPIPE at its
   default, into the workspace, Landlock where the kernel has it (its rights and scopes as far as
   the running kernel knows them), then the program, looked up on the PATH as Python's os.execvp
   does. Exit status 125 with a line beginning "sandbox: " on standard error means the sandbox
   could not be finished.

   Only libc and the kernel's own headers: Debian's linux/landlock.h may be older than the kernel
   it runs on, so what later versions added is defined here. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

/* The ruleset attribute as the newest kernel knows it; older kernels are given only its first part. */
struct ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

#define EXECUTE LANDLOCK_ACCESS_FS_EXECUTE
#define WRITE_FILE LANDLOCK_ACCESS_FS_WRITE_FILE
#define READ_FILE LANDLOCK_ACCESS_FS_READ_FILE
#define READ_DIR LANDLOCK_ACCESS_FS_READ_DIR
#define TRUNCATE LANDLOCK_ACCESS_FS_TRUNCATE
#define IOCTL_DEV LANDLOCK_ACCESS_FS_IOCTL_DEV
#define FILE_RIGHTS (EXECUTE | WRITE_FILE | READ_FILE | TRUNCATE | IOCTL_DEV)

static const struct {
  const char *name;
  int resource;
} LIMITS[] = {
    {"nproc", RLIMIT_NPROC}, {"data", RLIMIT_DATA}, {"fsize", RLIMIT_FSIZE},
    {"nofile", RLIMIT_NOFILE}, {"core", RLIMIT_CORE},
};
enum { LIMIT_COUNT = sizeof LIMITS / sizeof LIMITS[0] };

/* Each bound once, its last value, in the order the bounds were first named. */
struct limit_plan {
  int order[LIMIT_COUNT];
  int count;
  int given[LIMIT_COUNT];
  unsigned long long value[LIMIT_COUNT];
};

struct plan {
  const char *workspace;
  const char **reads, **writes, **devices;
  int read_count, write_count, device_count;
  struct limit_plan limits;
  char **program;
};

static void fail(const char *format, ...) __attribute__((noreturn, format(printf, 1, 2)));

static void fail(const char *format, ...) {
  char *message = NULL;
  va_list args;
  va_start(args, format);
  int length = vasprintf(&message, format, args);
  va_end(args);
  if (length < 0) length = 0;
  struct iovec line[] = {{(void *)"sandbox: ", 9}, {message, (size_t)length}, {(void *)"\n", 1}};
  while (writev(2, line, 3) < 0 && errno == EINTR) {}
  _exit(125);
}

static int landlock_abi(void) {
  long version = syscall(__NR_landlock_create_ruleset, NULL, (size_t)0, LANDLOCK_CREATE_RULESET_VERSION);
  return version > 0 ? (int)version : 0;
}

static uint64_t handled_rights(int abi) {
  uint64_t rights = (1ULL << 13) - 1; /* the thirteen rights of the first version */
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= TRUNCATE;
  if (abi >= 5) rights |= IOCTL_DEV;
  return rights;
}

/* The ruleset attribute as far as this kernel knows it (older kernels refuse a longer one). */
static size_t attr_size(int abi) {
  if (abi >= 6) return 24;
  if (abi >= 4) return 16;
  return 8;
}

static void allow(int ruleset, uint64_t handled, const char *path, uint64_t rights, int required) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (required) fail("cannot open %s: %s", path, strerror(errno));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) fail("cannot open %s: %s", path, strerror(errno));
  if (!S_ISDIR(st.st_mode)) rights &= FILE_RIGHTS; /* a rule on a file may only carry rights that apply to files */
  struct landlock_path_beneath_attr rule = {.allowed_access = rights & handled, .parent_fd = fd};
  if (syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) < 0)
    fail("cannot allow %s: %s", path, strerror(errno));
  close(fd);
}

static void confine(const struct plan *plan) {
  int abi = landlock_abi();
  if (abi < 1) return; /* the namespaces alone keep the command in; Landlock is the second wall where there is one */
  uint64_t handled = handled_rights(abi);
  /* The scopes keep abstract sockets and signals within the sandbox's own Landlock domain. TCP is left
     to the network namespace, which has nothing but its own loopback. */
  struct ruleset_attr attr = {
      .handled_access_fs = handled,
      .scoped = abi >= 6 ? (LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL) : 0,
  };
  long ruleset = syscall(__NR_landlock_create_ruleset, &attr, attr_size(abi), 0);
  if (ruleset < 0) fail("cannot create a ruleset: %s", strerror(errno));
  allow((int)ruleset, handled, plan->workspace, handled, 1);
  /* Listing folders is harmless in a sandbox that holds only what was chosen to be shown. */
  allow((int)ruleset, handled, "/", READ_DIR, 0);
  for (int i = 0; i < plan->write_count; i++) allow((int)ruleset, handled, plan->writes[i], handled, 0);
  for (int i = 0; i < plan->read_count; i++)
    allow((int)ruleset, handled, plan->reads[i], EXECUTE | READ_FILE | READ_DIR, 0);
  for (int i = 0; i < plan->device_count; i++)
    allow((int)ruleset, handled, plan->devices[i], READ_FILE | WRITE_FILE | TRUNCATE | IOCTL_DEV, 0);
  if (syscall(__NR_landlock_restrict_self, (int)ruleset, 0) < 0)
    fail("cannot restrict the command: %s", strerror(errno));
  close((int)ruleset);
}

/* The texts Python's resource.setrlimit gives, so that both helpers say the same. */
static const char *limit_failure(int error, char *buffer, size_t size) {
  if (error == EINVAL) return "current limit exceeds maximum limit";
  if (error == EPERM) return "not allowed to raise maximum limit";
  snprintf(buffer, size, "[Errno %d] %s", error, strerror(error));
  return buffer;
}

static void set_limits(const struct limit_plan *limits) {
  for (int i = 0; i < limits->count; i++) {
    int k = limits->order[i];
    struct rlimit bound = {.rlim_cur = limits->value[k], .rlim_max = limits->value[k]};
    if (setrlimit(LIMITS[k].resource, &bound) != 0) {
      char buffer[256];
      fail("cannot set the %s limit: %s", LIMITS[k].name, limit_failure(errno, buffer, sizeof buffer));
    }
  }
  /* A file grown past the size limit then fails with "File too large", which the program reports in
     words, instead of the program dying of SIGXFSZ without a word. A broken pipe ends a writer as it
     would in a terminal, whatever the caller ignored. */
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_DFL);
}

/* NAME=VALUE with a known name and a value of decimal digits below 2^63. */
static void add_limit(struct limit_plan *limits, const char *spec) {
  const char *equals = strchr(spec, '=');
  int k = -1;
  if (equals != NULL)
    for (int i = 0; i < LIMIT_COUNT; i++)
      if ((size_t)(equals - spec) == strlen(LIMITS[i].name) && strncmp(spec, LIMITS[i].name, (size_t)(equals - spec)) == 0)
        k = i;
  const char *digits = equals != NULL ? equals + 1 : "";
  unsigned long long value = 0;
  int good = k >= 0 && *digits != '\0';
  for (const char *c = digits; good && *c; c++) {
    if (*c < '0' || *c > '9' || value > ((unsigned long long)INT64_MAX - (unsigned)(*c - '0')) / 10) good = 0;
    else value = value * 10 + (unsigned)(*c - '0');
  }
  if (!good) fail("bad limit %s", spec);
  if (!limits->given[k]) limits->order[limits->count++] = k;
  limits->given[k] = 1;
  limits->value[k] = value;
}

static void parse(int argc, char **argv, struct plan *plan) {
  int i = 1;
  while (i < argc) {
    const char *option = argv[i++];
    if (strcmp(option, "--") == 0) break;
    if (i >= argc) fail("%s needs a value", option);
    const char *value = argv[i++];
    if (strcmp(option, "--workspace") == 0) plan->workspace = value;
    else if (strcmp(option, "--read") == 0) plan->reads[plan->read_count++] = value;
    else if (strcmp(option, "--write") == 0) plan->writes[plan->write_count++] = value;
    else if (strcmp(option, "--device") == 0) plan->devices[plan->device_count++] = value;
    else if (strcmp(option, "--limit") == 0) add_limit(&plan->limits, value);
    else fail("unknown option %s", option);
  }
  plan->program = argv + i;
  if (plan->workspace == NULL || i >= argc || argv[i][0] == '\0') fail("usage: --workspace DIR [--read DIR]... -- PROGRAM ARG...");
}

/* PROGRAM looked up as Python's os.execvp looks it up: a name with a slash as it is, else each folder
   of the PATH (its default when there is none) in turn, with no shell for a file that is no program;
   the first failure other than "not there" is the one reported. */
static void __attribute__((noreturn)) run(char **program) {
  const char *file = program[0];
  if (strchr(file, '/') != NULL) {
    execv(file, program);
    fail("cannot run %s: %s", file, strerror(errno));
  }
  const char *path = getenv("PATH");
  if (path == NULL) path = "/bin:/usr/bin";
  size_t file_length = strlen(file);
  char *full = malloc(strlen(path) + file_length + 2);
  if (full == NULL) fail("cannot run %s: %s", file, strerror(ENOMEM));
  int saved = 0, last = ENOENT;
  for (const char *start = path;; start++) {
    const char *end = strchrnul(start, ':');
    size_t length = (size_t)(end - start);
    memcpy(full, start, length);
    if (length > 0 && full[length - 1] != '/') full[length++] = '/';
    memcpy(full + length, file, file_length + 1);
    execv(full, program);
    last = errno;
    if (last != ENOENT && last != ENOTDIR && saved == 0) saved = last;
    if (*end == '\0') break;
    start = end;
  }
  fail("cannot run %s: %s", file, strerror(saved != 0 ? saved : last));
}

int main(int argc, char **argv) {
  /* Every option takes a value, so no list is longer than half the arguments. */
  const char **lists = calloc((size_t)argc * 3 + 3, sizeof *lists);
  if (lists == NULL) fail("%s", strerror(ENOMEM));
  struct plan plan = {.reads = lists, .writes = lists + argc + 1, .devices = lists + 2 * argc + 2};
  parse(argc, argv, &plan);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("cannot set no_new_privs");
  set_limits(&plan.limits);
  if (chdir(plan.workspace) != 0) fail("cannot enter the workspace: %s", strerror(errno));
  confine(&plan);
  run(plan.program);
}
