// Micro-benchmarks of the run services the workloads of bench/run lean on, on
// the real host in a scratch directory (the working directory of the process
// is moved there). They time one service at a time, to measure a change to it
// before and after; the figures that matter are the workload ratios.
#include "host/real_host.h"
#include "run/run_context.h"
#include "run/work_files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using zorvin::Mode;
using zorvin::RealHost;
using zorvin::RunContext;

void write_host_file(const std::string& name, const std::string& bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(name.c_str());
    std::exit(2);
  }
  ::close(fd);
}

std::string text_lines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += "The meeting moves to room four next week, line " + std::to_string(i) + "\r\n";
  }
  return bytes;
}

// The intake's way of writing a work file: open for append, one line, close.
void work_line_appends(benchmark::State& state) {
  RealHost host;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink("MENSAJE.2SA");
    RunContext run(host, zorvin::spool_names());
    state.ResumeTiming();
    for (int i = 0; i < state.range(0); ++i) {
      zorvin::write_work_line(run, zorvin::k_message_file, "A line of the message text",
                              Mode::append);
    }
  }
  ::unlink("MENSAJE.2SA");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(work_line_appends)->Arg(1'000)->Unit(benchmark::kMillisecond);

// The readers: every line of a file read on one channel.
void read_lines(benchmark::State& state) {
  RealHost host;
  std::string bytes = text_lines(static_cast<int>(state.range(0)));
  write_host_file("ANEXO.2SA", bytes);
  for (auto _ : state) {
    RunContext run(host, zorvin::spool_names());
    run.files.open(zorvin::k_composed_file, 3, Mode::input);
    while (!run.files.at_end(3)) {
      benchmark::DoNotOptimize(run.files.read_line(3));
    }
    run.files.close_all();
  }
  ::unlink("ANEXO.2SA");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(read_lines)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The fan-out's inner loop: a composed message copied line by line into the
// queue, reopened for every copy.
void copy_message(benchmark::State& state) {
  RealHost host;
  write_host_file("ANEXO.2SA", text_lines(40));
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink("MAIL.IN");
    RunContext run(host, zorvin::spool_names());
    state.ResumeTiming();
    run.files.open(zorvin::k_queue_file, 2, Mode::append);
    for (int copy = 0; copy < state.range(0); ++copy) {
      run.files.write_line(2, "SP M000001");
      run.files.open(zorvin::k_composed_file, 3, Mode::input);
      while (!run.files.at_end(3)) {
        run.files.write_line(2, run.files.read_line(3));
      }
      run.files.close(3);
      run.files.write_line(2, "/EX");
    }
    run.files.close_all();
  }
  ::unlink("MAIL.IN");
  ::unlink("ANEXO.2SA");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(copy_message)->Arg(1'000)->Unit(benchmark::kMillisecond);

// Opening a file that is absent, in a directory of many unrelated files: the
// case in which the DOS view may have to scan the directory.
void open_absent_in_busy_directory(benchmark::State& state) {
  RealHost host;
  for (int i = 0; i < state.range(0); ++i) {
    write_host_file("F" + std::to_string(10'000 + i) + ".DAT", "x\r\n");
  }
  for (auto _ : state) {
    RunContext run(host, zorvin::spool_names());
    for (int i = 0; i < 10; ++i) {
      zorvin::clear_work_file(run, zorvin::k_destination_file);
    }
  }
  for (int i = 0; i < state.range(0); ++i) {
    ::unlink(("F" + std::to_string(10'000 + i) + ".DAT").c_str());
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(open_absent_in_busy_directory)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/zorvin-micro-XXXXXX";
  const char* scratch = ::mkdtemp(pattern);
  if (scratch == nullptr || ::chdir(scratch) != 0) {
    std::perror("scratch directory");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(".zorvin.lock");
  if (::chdir("/") != 0 || ::rmdir(scratch) != 0) {
    std::perror("scratch directory");
  }
  return 0;
}
