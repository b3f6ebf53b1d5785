/*
 * Tests the path of a failure from its origin to its report: failure_for_errno maps a host error
 * to a failure number, failure_text gives the number its words, and raise_failure carries number,
 * place and file name to whoever catches it. The place is a Location, which location_code
 * condenses into a short code with one half for the source file and one for the procedure.
 */
#include "dos/failure.h"

#include "fatal_report.h"
#include "faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using zorvin::failure_for_errno;
using zorvin::failure_text;
using zorvin::Location;
using zorvin::location_code;

namespace {

TEST(FailureTest, EveryFailureNumberHasItsText) {
  struct Row {
    int number;
    const char* text;
  };
  // The last three rows show the fallback: 0, 6 and 999 have no text of their own and share one,
  // so an unknown number still yields a printable message.
  const Row rows[] = {
      {5, "Illegal function call"},    {7, "Out of memory"},           {25, "Device fault"},
      {52, "Bad file name or number"}, {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},       {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"},  {64, "Bad file name"},          {67, "Too many files"},
      {68, "Device unavailable"},      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},        {75, "Path/File access error"}, {76, "Path not found"},
      {0, "Unprintable error"},        {6, "Unprintable error"},       {999, "Unprintable error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(failure_text(row.number), row.text);
  }
}

TEST(FailureTest, HostErrorsBecomeTheirFailures) {
  struct Row {
    const char* name;
    int error;
    int expected;
  };
  // Several host errors may share one failure: ENOSPC and EFBIG both become 61, EMFILE and ENFILE
  // both 67. ENOENT and ENOTDIR stay apart as 53 and 76.
  const Row rows[] = {
      {"missing file", ENOENT, 53},   {"missing directory in a path", ENOTDIR, 76},
      {"access refused", EACCES, 75}, {"write-protected", EROFS, 70},
      {"disk full", ENOSPC, 61},      {"file too large", EFBIG, 61},
      {"no free handle", EMFILE, 67}, {"no free handle in the system", ENFILE, 67},
      {"no memory", ENOMEM, 7},       {"device error", EIO, 57},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_for_errno(row.error), row.expected);
  }
}

TEST(FailureTest, LocationCodeNamesTheSourceFileAndTheProcedure) {
  const std::string code = location_code(Location("src/run/run_driver.cpp", "start_run"));
  EXPECT_TRUE(zorvin::testing::is_location_code(code)) << code;
  // The same step whatever directory the sources were built from.
  EXPECT_EQ(location_code(Location("/elsewhere/run_driver.cpp", "start_run")), code);
  // Another procedure of the file, or the same name in another file, differs
  // in its own half of the code.
  const std::string other_procedure =
      location_code(Location("src/run/run_driver.cpp", "finish_run"));
  // The first four characters depend on the file and those from the sixth on depend on the
  // procedure. The fifth is the same in all the codes compared, which is why one half is cut at 5
  // and the other at 4.
  EXPECT_EQ(other_procedure.substr(0, 5), code.substr(0, 5));
  EXPECT_NE(other_procedure.substr(5), code.substr(5));
  const std::string other_file = location_code(Location("src/run/text_files.cpp", "start_run"));
  EXPECT_NE(other_file.substr(0, 4), code.substr(0, 4));
  EXPECT_EQ(other_file.substr(4), code.substr(4));
  // A call site captures its own file and procedure.
  const Location here;
  // The captured path may hold directories that depend on the build, so it is compared with the
  // bare file name, which must give the same code.
  EXPECT_EQ(location_code(here), location_code(Location("failure_test.cpp", here.function)));
}

TEST(FailureTest, RaiseFailureCarriesNumberPlaceAndFile) {
  const Location where("outbound_queue.cpp", "write_terminator");
  // failure_from runs the call and hands back what it raised as an optional. The assertion below
  // must come before the dereferences, since a call that raised nothing leaves it empty.
  std::optional<zorvin::RunFailure> failure =
      zorvin::testing::failure_from([&] { zorvin::raise_failure(61, where, "MAIL.IN"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number, 61);
  EXPECT_EQ(failure->file, "MAIL.IN");
  EXPECT_EQ(location_code(failure->where), location_code(where));
}

} // namespace
