// The language error reply: one block to the whole sender, the report's
// header and the error in all six languages, and "/EX"; every channel let
// go first, the work files left as the intake wrote them, and the room it
// takes measured exactly before a byte is written.
#include "services/multisend/reply_bad_language.h"

#include "faults.h"
#include "memory_host.h"
#include "run/queue_writer.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::k_no_room;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

const std::string k_report = "PAXTEL server - RPRT\r\n"
                             "\r\n"
                             "PAXTEL server - 1.3\r\n"
                             "-------------------\r\n"
                             "Message in incorrect language! - Use: E, F, G, I, P, S\r\n"
                             "Message dans langue inexacte! - Usage: E, F, G, I, P, S\r\n"
                             "Nachricht in falscher sprache! - Usage: E, F, G, I, P, S\r\n"
                             "Messagio in lingua incorretta! - L'uso: E, F, G, I, P, S\r\n"
                             "Mensagem em lingua desconhecida! - Usar: E, F, G, I, P, S\r\n"
                             "Mensaje en lenguaje incorrecto!  - Usar: E, F, G, I, P, S\r\n"
                             "/EX\r\n";

const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

TEST(ReplyBadLanguageTest, TheReportGoesToTheWholeSenderAfterWhatMailInHolds) {
  for (std::string sender : {"ABC123", "X", ""}) {
    SCOPED_TRACE("sender \"" + sender + "\"");
    MemoryHost host;
    host.put("MAIL.IN", k_old_queue);
    host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\nTitle\r\nEN\r\n");
    StepRun step(host);
    step.hand_over("D_SERV01.IN");
    zorvin::write_work_line(step.run, "MENSAJE.2SA", "Title", zorvin::Mode::output);
    step.run.state.sender = sender;
    EXPECT_EQ(zorvin::reply_bad_language(step.run), zorvin::Outcome::queued);
    EXPECT_TRUE(step.holds_no_channel());
    EXPECT_EQ(step.run.state.answer, "answered with the language error report");
    EXPECT_EQ(step.run.state.blocks, 1u);
    step.finish();
    EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue + "SP " + sender + "\r\n" + k_report);
    EXPECT_EQ(host.bytes("DESTINO.2SA"), "O ABC123\r\n");
    EXPECT_EQ(host.bytes("MENSAJE.2SA"), "Title\r\n");
  }
}

TEST(ReplyBadLanguageTest, TheRoomMeasuredIsTheRoomTheReplyTakes) {
  const std::string reply = "SP ABC123\r\n" + k_report;
  for (std::uint64_t short_by : {0, 1}) {
    SCOPED_TRACE(short_by == 0 ? "room enough" : "a byte short");
    MemoryHost host;
    host.set_capacity(reply.size() + zorvin::k_space_reserve - short_by);
    StepRun step(host);
    step.join();
    step.run.state.sender = "ABC123";
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { zorvin::reply_bad_language(step.run); });
    EXPECT_EQ(failure_named(failure), short_by != 0 ? k_no_room : "none");
    if (failure) {
      EXPECT_FALSE(host.exists("MAIL.IN"));
    } else {
      EXPECT_EQ(host.bytes("MAIL.IN"), reply);
    }
  }
}

} // namespace
