// The floor of the drain workload: what a drain of N requests must do at the
// least to leave its queue durable and its requests gone.
//
// usage: zorvin_bench_drainsync QUEUE REQUEST...
//
// Reads QUEUE (the MAIL.IN a reference drain of the same requests left, put
// into the run directory under another name), creates MAIL.IN and writes
// those bytes with one write, flushes it with fsync, removes every REQUEST,
// then flushes the current directory with fsync: the queue's bytes, its new
// name and the removals are all on the disk when it ends. bench/run starts it
// as it starts the program, in the run directory.
//
// Only C library calls, no C++ runtime (CMakeLists.txt links the runtime in
// statically and nothing of it is used), so that its start-up costs what a
// small C program's does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "zorvin_bench_drainsync: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zorvin_bench_drainsync QUEUE REQUEST...\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    fail("cannot open", argv[1]);
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* bytes = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (bytes == nullptr) {
    fail("out of memory for", argv[1]);
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(in, bytes + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("cannot read", argv[1]);
    }
    got += static_cast<size_t>(n);
  }
  ::close(in);
  int out = ::open("MAIL.IN", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    fail("cannot create", "MAIL.IN");
  }
  // One write: a regular file on a local file system takes it whole.
  if (::write(out, bytes, size) != static_cast<ssize_t>(size)) {
    fail("cannot write", "MAIL.IN");
  }
  if (::fsync(out) != 0 || ::close(out) != 0) {
    fail("cannot flush", "MAIL.IN");
  }
  std::free(bytes);
  for (int i = 2; i < argc; ++i) {
    if (::unlink(argv[i]) != 0) {
      fail("cannot remove", argv[i]);
    }
  }
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    fail("cannot flush", "the current directory");
  }
  ::close(dir);
  return 0;
}
