// The spool's record of its requests' ids (.zorvin.ids): a short id each
// request gets when it is dropped off (--submit) or when a run first takes
// it, which every line of the mail log about it carries, so that one request
// can be followed from its drop-off to its hand-over, whatever name it came
// under (the mail system reuses D_SERV01.IN as soon as it is free).
//
// An id is the time it was issued, in microseconds since 2024, written as
// ten characters of base 32 (digits and lower-case letters but i, l, o and
// u): ids sort as they were issued. Each is issued under the run lock and is
// later than the last the record tells, so ids never repeat, not even when
// a record is lost: the clock has gone on since.
//
// The record also keeps when each request arrived (its drop-off, or its
// modification time when a run first took it) and how many of its runs
// failed: a failed run moves the request behind the others by setting its
// modification time, which tells nothing of how long it has waited.
//
// A request is known by its identity (inode, size and modification time;
// the device number is kept but not asked, as a reboot may change it), which
// a hold and a release keep; its name and place are only what
// it was last seen as. The record is forgiving, as the memory of the files
// passed over is: one missing, damaged or unreadable costs ids and arrival
// times (new ids are issued), never a request. It is written once a run or
// a drain's batch, never flushed, and without the requests no longer there.
#pragma once

#include "dos/dos_directory.h"
#include "host/host.h"
#include "spool/hold.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvin {

// One request the record knows.
struct RequestRecord {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string id;
  std::int64_t arrived_ns = 0;
  std::uint32_t failures = 0; // runs that failed with it
  bool held = false;          // last seen in hold/
  std::string name;           // its host name there
};

struct IdRecord {
  // The last id issued, as its number.
  std::uint64_t last = 0;
  std::vector<RequestRecord> requests;
  // The ids of the requests served whose blocks MAIL.IN holds, in the order
  // they were served, until a hand-over takes them.
  std::vector<std::string> queued;
};

// The record's text, and the record its bytes hold (nothing when they are
// none: damaged, cut short, or another file's).
std::string id_record_text(const IdRecord& record);
std::optional<IdRecord> parse_id_record(std::string_view bytes);

// The id of a number: ten characters of base 32.
std::string id_text(std::uint64_t number);

// The record as the spool holds it: empty when it is missing, damaged or
// cannot be read. One read.
IdRecord read_id_record(Host& host);
// What the record knows of a file; nothing when it knows nothing.
const RequestRecord* find_request(const IdRecord& record, const FileInfo& file);
// A held file's identity as the record knows it: the request's, which the
// move into hold/ kept.
FileInfo identity_of(const HeldFile& held);

// The record as a run, a drain's batch or an operator's command uses it,
// under the run lock: read at its first use, changed in memory, and written
// once, when it changed (write).
class RequestIds {
public:
  explicit RequestIds(Host& host) : m_host(host) {}

  // The request's entry, with an id issued when the record has none for it
  // (arrived: its modification time, or now if that is later). The spool
  // view tells whether MAIL.IN is still there: when it is not, the ids of
  // the blocks it held were handed over by other means and are let go.
  const RequestRecord& take(const FileInfo& request, DosDirectory& view);
  // A request dropped off now under name, which no run has seen yet.
  const RequestRecord& dropped_off(const FileInfo& request);
  // "" or " [id 0h3kx9d2m4]": what a line of the mail log about the file
  // ends with.
  std::string tail_of(const FileInfo& file);

  // The request was served: its id waits with its blocks in MAIL.IN for
  // the hand-over (its entry goes with the file).
  void served(const FileInfo& request);
  // A run with the request ended without serving it (failed: counted as a
  // failure; else stopped); now: the file as it stands after the run moved
  // it behind the others (its modification time changed), when it could be
  // looked at.
  void set_aside(const FileInfo& request, const std::optional<FileInfo>& now, bool failed);
  // The request went into hold/ as held_name, or back into the spool as
  // name, or was deleted for good.
  void held(const FileInfo& request, const std::string& held_name);
  void released(const FileInfo& held_file, const std::string& name);
  void deleted(const FileInfo& held_file);
  // The ids of the blocks MAIL.IN holds, given over with them: let go.
  std::vector<std::string> hand_over();

  // Writes the record over when it changed, without the requests that are
  // gone: those of the spool that the view no longer shows, and those of
  // hold/ not among held_names when the caller listed hold/. Not flushed: a
  // record lost costs ids, never a request. 0 or the host's error; what is
  // in memory is let go either way, to be read again at the next use. Never
  // throws.
  HostStatus write(DosDirectory& view, const std::set<std::string>* held_names = nullptr);
  // Whether there is anything to write.
  bool changed() const { return m_record && m_changed; }

private:
  IdRecord& record();
  RequestRecord* entry_of(const FileInfo& file);
  std::string issue();
  HostStatus write_over(DosDirectory& view, const std::set<std::string>* held_names, IdRecord& ids);

  Host& m_host;
  std::optional<IdRecord> m_record;
  bool m_changed = false;
  // What the record holds, found without a walk through it: a drain of a
  // long backlog asks for each of its requests, and the queued ids grow
  // until a hand-over. The places by inode are made again when the record's
  // requests were taken out. The queued ids of requests the record holds
  // follow the record's at once (an entry made in this use has a new id,
  // never queued).
  std::unordered_multimap<std::uint64_t, std::size_t> m_places_of_inode;
  bool m_places_known = false;
  std::unordered_set<std::string> m_queued_ids;
};

} // namespace zorvin
