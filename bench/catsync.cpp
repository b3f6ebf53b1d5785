// The floor of the queue workloads with a flush: cat, then fsync of the output.
//
// usage: zorvin_bench_catsync [--existing] FILE...
//
// Copies the files to standard output the way cat does on this system (GNU cat
// 9: copy_file_range when both ends allow it, else reads and writes of 128 KiB,
// or of the block size of either file when that is larger), then flushes
// standard output and the current directory to the disk with fsync, so that
// the bytes and the new file's directory entry are both on the disk when it
// ends. bench/run starts it as it starts cat: in the run directory, with
// standard output opened on a new file there.
//
// --existing: standard output is a file that was there before (opened for
// appending, as MAIL.IN is on a spool in its steady state); its directory
// entry is already on the disk, so only the file is flushed.
//
// Only C library calls, no C++ runtime (CMakeLists.txt links the runtime in
// statically and nothing of it is used), so that its start-up costs what cat's
// does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long k_io_size = 128 * 1024; // coreutils' IO_BUFSIZE

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "zorvin_bench_catsync: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

// cat's buffer size: the larger of 128 KiB and either file's block size.
long buffer_size(const struct stat& in, const struct stat& out) {
  long size = k_io_size;
  if (in.st_blksize > size) {
    size = in.st_blksize;
  }
  if (out.st_blksize > size) {
    size = out.st_blksize;
  }
  return size;
}

void write_all(const char* bytes, ssize_t count) {
  while (count > 0) {
    ssize_t n = ::write(STDOUT_FILENO, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("cannot write", "standard output");
    }
    bytes += n;
    count -= n;
  }
}

// Copies one file to standard output; buffer is allocated on first need.
void copy(const char* name, const struct stat& out, char*& buffer, long& buffer_bytes) {
  int in = ::open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fail("cannot open", name);
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    fail("cannot stat", name);
  }
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  bool whole = true; // copy_file_range has done everything so far
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, STDOUT_FILENO, nullptr, SSIZE_MAX >> 30 << 30, 0);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EBADF ||
          errno == EOPNOTSUPP || errno == ETXTBSY || errno == EPERM) {
        whole = false;
        break;
      }
      fail("cannot copy", name);
    }
  }
  if (!whole) {
    long size = buffer_size(st, out);
    if (buffer == nullptr || buffer_bytes < size) {
      std::free(buffer);
      buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
      if (buffer == nullptr) {
        fail("out of memory for", name);
      }
      buffer_bytes = size;
    }
    for (;;) {
      ssize_t n = ::read(in, buffer, static_cast<size_t>(buffer_bytes));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        fail("cannot read", name);
      }
      if (n == 0) {
        break;
      }
      write_all(buffer, n);
    }
  }
  ::close(in);
}

} // namespace

int main(int argc, char** argv) {
  bool existing = argc > 1 && std::strcmp(argv[1], "--existing") == 0;
  int first = existing ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: zorvin_bench_catsync [--existing] FILE...\n");
    return 2;
  }
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) {
    fail("cannot stat", "standard output");
  }
  char* buffer = nullptr;
  long buffer_bytes = 0;
  for (int i = first; i < argc; ++i) {
    copy(argv[i], out, buffer, buffer_bytes);
  }
  std::free(buffer);
  // EINVAL: standard output is a pipe or a device, which has nothing to flush.
  if (::fsync(STDOUT_FILENO) != 0 && errno != EINVAL) {
    fail("cannot flush", "standard output");
  }
  if (existing) {
    return 0;
  }
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    fail("cannot flush", "the current directory");
  }
  ::close(dir);
  return 0;
}
