// Every fixed name of the spool: the files a run reads and writes, the
// program's hidden files, and what makes a file a request.
//
// The DOS names are upper-case 8.3 names, found in any letter case. The
// program's own hidden names begin with a dot, so the DOS view of the
// directory never sees them (they are not valid 8.3 names).
#pragma once

#include "dos/dos_directory.h"
#include "host/host.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// The request files, as the mail system names them.
inline constexpr std::string_view k_request_pattern = "?_serv??.IN";
// The run's listing of the request files, and its candidate list.
inline constexpr std::string_view k_listing_file = "CX2SA.DIR";
inline constexpr std::string_view k_candidate_file = "CX2SA.DDR";
inline constexpr std::string_view k_candidate_pattern = "*.DDR";
// The work files.
inline constexpr std::string_view k_destination_file = "DESTINO.2SA";
inline constexpr std::string_view k_message_file = "MENSAJE.2SA";
inline constexpr std::string_view k_composed_file = "ANEXO.2SA";
// The outbound queue the mail system collects.
inline constexpr std::string_view k_queue_file = "MAIL.IN";

// What every hidden file of the program's begins with.
inline constexpr std::string_view k_hidden_prefix = ".zorvin.";
// The program's hidden files: the run lock, the journal that makes a run
// all or nothing, the record of a hand-over under way, and the memory of
// the files already reported.
inline constexpr std::string_view k_lock_file = ".zorvin.lock";
inline constexpr std::string_view k_journal_file = ".zorvin.journal";
inline constexpr std::string_view k_handover_file = ".zorvin.collect";
// What the requests of a batch are named while they are committed: this, the
// batch's number and the request's place in it.
inline constexpr std::string_view k_sent_prefix = ".zorvin.sent.";
// The runs' memory of the files they have told the mail log they pass over.
inline constexpr std::string_view k_seen_file = ".zorvin.seen";
// The record of the requests sent behind the others whose times the run
// could not set (spool/behind.h).
inline constexpr std::string_view k_behind_file = ".zorvin.behind";
// The record of the requests' ids and arrival times (spool/request_ids.h).
inline constexpr std::string_view k_ids_file = ".zorvin.ids";
// What a drop-off (--submit) is written under before it is put into place:
// this and a name of its own.
inline constexpr std::string_view k_submit_prefix = ".zorvin.submit.";
// Held requests go into this subdirectory: a directory, so the DOS view never
// sees it or what it holds.
inline constexpr std::string_view k_hold_directory = "hold";

// The request pattern in its canonical (upper-case) form, as the directory
// view matches it.
std::string canonical_request_pattern();
// The command that lists the request files into the listing file.
std::string listing_command();

// Whether a candidate of the listing (a base name) names a request file: an
// upper-case D or W in first place.
bool names_a_request(std::string_view candidate);
// Whether a host name looks like a request's, whether or not a run would
// ever see it: a character, "_SERV", anything, ".IN", in any letter case.
bool looks_like_a_request(std::string_view host_name);

// Every name and pattern of the spool a run looks for, in canonical form.
std::vector<std::string> spool_names();

// Whether the working directory holds nothing of a spool: no entry named
// like a request, none under a name or pattern of names (the spool's, as
// spool_names gives them, and the services' standing files), none of the
// program's hidden files and no hold/. One look at every entry; a directory
// that cannot be listed is taken for a spool.
bool holds_nothing_of_a_spool(Host& host, const std::vector<std::string>& names);

// Why an entry whose name looks like a request's is never so much as listed
// by a run, whatever it holds: a short code (not_plain_file, not_8_3_name,
// outside_pattern) and the words; nothing for a plain file whose 8.3 name
// the request pattern matches, which runs list.
struct NeverListed {
  std::string code;
  std::string words;
};
std::optional<NeverListed> never_listed(std::string_view host_name, EntryKind kind);

// The names a new request can be put under so that runs take it, in the
// order they are tried: letter (D or W), "_SERV", two digits from 01 to 99
// and then 00, ".IN".
std::vector<std::string> request_names_for(char letter);
// The names --submit drops a request off under, in the order it tries them:
// those for D.
std::vector<std::string> submit_names();
// Whether a request could be put under the DOS name: no entry of the
// directory takes it in any letter case. The host error when the directory
// cannot be read.
HostResult<bool> request_name_free(DosDirectory& directory, const std::string& dos_name);

} // namespace zorvin
