// --check --metrics: the listing's figures for node_exporter's textfile
// collector, on the in-memory host.
#include "memory_host.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;

namespace {

// The one sample of a metric in the text, "" when there is none.
std::string sample(const std::string& text, const std::string& metric) {
  const std::string start = metric + "{spool=\"/spool\"} ";
  std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) {
    return "";
  }
  at += 1 + start.size();
  return text.substr(at, text.find('\n', at) - at);
}

TEST(CheckMetricsTest, TheLastServedRequestIsTheJournalsClosedRecord) {
  MemoryHost host;
  EXPECT_EQ(run(host, {"--check", "--metrics=-"}), 0);
  EXPECT_EQ(sample(host.console(), "zorvin_last_served_timestamp_seconds"), "")
      << "no run has served a request";
  host.put("D_SERV01.IN", k_request, 100);
  ASSERT_EQ(run(host, {}), 0);
  const std::string served = std::to_string(host.mtime_s(".zorvin.journal").value_or(-1));
  host.put("D_SERV02.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n", 200);
  EXPECT_EQ(run(host, {}), 1); // no ZORVIN.TXT
  host.clear_console();
  EXPECT_EQ(run(host, {"--check", "--metrics=-"}), 2);
  EXPECT_EQ(sample(host.console(), "zorvin_requests_waiting"), "1");
  EXPECT_EQ(sample(host.console(), "zorvin_check_status"), "2");
  EXPECT_EQ(sample(host.console(), "zorvin_free_request_names"), "99");
  EXPECT_EQ(sample(host.console(), "zorvin_last_served_timestamp_seconds"), served);
}

TEST(CheckMetricsTest, AFileGetsThemWholeInPlaceOfWhatItHeld) {
  MemoryHost host;
  host.put_outside("/out/zorvin.prom", "stale\n");
  EXPECT_EQ(run(host, {"--check", "--metrics=/out/zorvin.prom"}), 0);
  EXPECT_EQ(host.console(), "ZORVIN OK - no request waits | waiting=0 oldest=0s;600;3600 held=0 "
                            "skipped=0 queued=0 free=100;10:;1:\n");
  const std::string metrics = host.outside_bytes("/out/zorvin.prom");
  EXPECT_EQ(sample(metrics, "zorvin_check_status"), "0");
  EXPECT_EQ(host.outside_names("/out"), std::vector<std::string>{"zorvin.prom"});
}

TEST(CheckMetricsTest, AFileInTheSpoolOrOneThatCannotBeWrittenIsUnknown) {
  MemoryHost host;
  host.put("MAIL.IN", "SP A\r\n/EX\r\n");
  for (const std::string& file : {std::string("MAIL.IN"), std::string("/spool/hold/x.prom")}) {
    host.clear_console();
    EXPECT_EQ(run(host, {"--check", "--metrics=" + file}), 3);
    EXPECT_EQ(host.console(), "ZORVIN UNKNOWN - the metrics file /spool/" +
                                  file.substr(file.find_last_of('/') == std::string::npos
                                                  ? 0
                                                  : std::string("/spool/").size()) +
                                  " lies under the spool directory: name a file outside it\n");
  }
  EXPECT_EQ(host.bytes("MAIL.IN"), "SP A\r\n/EX\r\n");
  MemoryHost failing;
  failing.put_outside("/out/zorvin.prom", "stale\n");
  failing.add_fault({0, HostOp::rename, {}, EIO, 0});
  EXPECT_EQ(run(failing, {"--check", "--metrics=/out/zorvin.prom"}), 3);
  EXPECT_EQ(failing.console(),
            "ZORVIN UNKNOWN - cannot write the metrics: /out/zorvin.prom: Input/output error\n");
  EXPECT_EQ(failing.outside_bytes("/out/zorvin.prom"), "stale\n");
  EXPECT_EQ(failing.outside_names("/out"), std::vector<std::string>{"zorvin.prom"});
}

} // namespace
