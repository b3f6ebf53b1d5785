// The floor of the queue workloads with a flush: cat, then fsync of the output.
//
// usage: zorvin_bench_catsync [--existing] [--record NAME [--entries-first]] FILE...
//        zorvin_bench_catsync [--existing] [--record NAME [--entries-after]] FILE...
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
// --record NAME: before the copy, also make the small file NAME, write a
// record of the size a run's journal record has into it and flush it
// (fdatasync), the first flush of a run on a fresh spool, so that bench/run
// can tell what that flush costs beside the floor. --entries-first: flush the
// directory once more, after NAME is made and before its record is written, as
// such a run makes its new entries durable before its record. --entries-after:
// the same directory flush right after the record's instead, which on some
// file systems joins the two in one journal commit.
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

// The size of a run's journal record for one request.
constexpr std::size_t k_record_bytes = 202;

void flush_directory() {
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    fail("cannot flush", "the current directory");
  }
  ::close(dir);
}

enum class Entries { unflushed, first, after };

// The small file a run writes its record into, made, written and flushed.
void write_record(const char* name, Entries entries) {
  int file = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) {
    fail("cannot make", name);
  }
  if (entries == Entries::first) {
    flush_directory();
  }
  char record[k_record_bytes];
  std::memset(record, 'r', sizeof record);
  if (::pwrite(file, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
    fail("cannot write", name);
  }
  if (::fdatasync(file) != 0) {
    fail("cannot flush", name);
  }
  ::close(file);
  if (entries == Entries::after) {
    flush_directory();
  }
}

} // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool existing = argc > first && std::strcmp(argv[first], "--existing") == 0;
  first += existing ? 1 : 0;
  const char* record = nullptr;
  Entries entries = Entries::unflushed;
  if (argc > first + 1 && std::strcmp(argv[first], "--record") == 0) {
    record = argv[first + 1];
    first += 2;
    if (argc > first && std::strcmp(argv[first], "--entries-first") == 0) {
      entries = Entries::first;
      ++first;
    } else if (argc > first && std::strcmp(argv[first], "--entries-after") == 0) {
      entries = Entries::after;
      ++first;
    }
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: zorvin_bench_catsync [--existing] [--record NAME "
                         "[--entries-first|--entries-after]] FILE...\n");
    return 2;
  }
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) {
    fail("cannot stat", "standard output");
  }
  if (record != nullptr) {
    write_record(record, entries);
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
  if (!existing) {
    flush_directory();
  }
  return 0;
}
