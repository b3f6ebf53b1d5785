/*
 * Reads open files in bounded pieces to check a range against a checksum, compare it with the
 * start of MAIL.IN, or find where MAIL.IN's first block ends. The checksum and the comparison run
 * on read_pieces, whose callback cannot stop the loop, so the comparison keeps its verdict and
 * error outside it. Read errors are returned, not raised, and a file that ends early is no error
 * in itself.
 */
#include "commit/handover_bytes.h"

#include "base/record_text.h"
#include "host/file_reads.h"

#include <algorithm>

namespace zorvin {

HostResult<std::uint64_t> read_pieces(Host& host, const HostFile& file, std::uint64_t offset,
                                      std::uint64_t count,
                                      const std::function<void(std::string_view)>& each) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_handover_piece)),
                     '\0');
  std::uint64_t done = 0;
  while (done < count) {
    // The last piece asks only for what is left: 300000 bytes go as 131072, 131072 and 37856 when
    // no read falls short.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
    HostResult<std::size_t> got = host.read_file(file, offset + done, buffer.data(), want);
    if (!got.ok()) {
      return {done, got.error};
    }
    if (got.value == 0) {
      break;
    }
    each(std::string_view(buffer.data(), got.value));
    done += got.value;
  }
  return {done, 0};
}

HostResult<bool> checks_as(Host& host, const HostFile& file, std::uint64_t offset,
                           std::uint64_t count, const std::string& check) {
  Checksum sum;
  HostResult<std::uint64_t> read =
      read_pieces(host, file, offset, count, [&sum](std::string_view piece) { sum.add(piece); });
  if (!read.ok()) {
    return {false, read.error};
  }
  // The count is tested too, so a range cut off by the file's end gives false.
  return {read.value == count && sum.digits() == check, 0};
}

HostResult<Compared> compare_with_queue(Host& host, const HostFile& out, std::uint64_t offset,
                                        std::uint64_t count, const HostFile& queue, Holes holes) {
  std::string theirs(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_handover_piece)),
                     '\0');
  std::uint64_t compared = 0; // MAIL.IN's bytes read so far
  Compared result{true, false};
  int error = 0;
  HostResult<std::uint64_t> read =
      read_pieces(host, out, offset, count, [&](std::string_view piece) {
        // One piece may need several reads of MAIL.IN, so at and compared advance together. After
        // a mismatch or an error, later pieces pass through unread.
        for (std::size_t at = 0; result.ours && error == 0 && at < piece.size();) {
          HostResult<std::size_t> got =
              host.read_file(queue, compared, theirs.data(), piece.size() - at);
          if (!got.ok()) {
            error = got.error;
            break;
          }
          if (got.value == 0) {
            result.ours = false;
            break;
          }
          for (std::size_t i = 0; result.ours && i < got.value; ++i) {
            if (piece[at + i] == theirs[i]) {
              continue;
            }
            // Any differing byte sets this, so holes has meaning only while ours stays true.
            result.holes = true;
            result.ours = holes == Holes::allowed && piece[at + i] == '\0';
          }
          at += got.value;
          compared += got.value;
        }
      });
  if (!read.ok() || error != 0) {
    return {{}, read.ok() ? error : read.error};
  }
  result.ours = result.ours && read.value == count;
  return {result, 0};
}

HostResult<std::optional<std::uint64_t>> first_block_size(Host& host, const HostFile& queue,
                                                          std::uint64_t size) {
  std::string seen = "\r\n"; // the file's start is a line start
  for (std::uint64_t at = 0; at < size;) {
    HostResult<std::string> piece = read_at(host, queue, at, k_handover_piece);
    if (!piece.ok()) {
      return {std::nullopt, piece.error};
    }
    if (piece.value.empty()) {
      break;
    }
    // Going back seven bytes finds a block end split between two pieces.
    const std::size_t from =
        seen.size() < k_block_end.size() ? 0 : seen.size() - k_block_end.size();
    seen += piece.value;
    if (std::size_t end = seen.find(k_block_end, from); end != std::string::npos) {
      // The CR LF put in front is taken off again: a file of AB, CR LF, /EX, CR LF matches at 4,
      // and 4 + 7 - 2 = 9, its size.
      return {end + k_block_end.size() - 2, 0};
    }
    at += piece.value.size();
  }
  return {std::nullopt, 0};
}

} // namespace zorvin
