# Writes the Debian changelog of the package (changelog.Debian) from
# CHANGELOG.md, as it stands when the package is built:
#
#   awk -v package=zorvin -v maintainer="Name <address>" -f changelog.awk CHANGELOG.md
#
# Every released version, "## [1.4.0] - 2026-12-24", becomes one entry, in the
# order CHANGELOG.md gives them (newest first), dated with that version's day
# and signed by the maintainer of the build (ZORVIN_MAINTAINER). "Unreleased"
# and anything else without a date is left out: it is in no package yet. Its
# "### Added" groups become "  * Added:" and their items "    - ...", wrapped
# to fit 79 columns as Debian's tools expect; the words are CHANGELOG.md's.
# tests/package/check-package reads the result with dpkg-parsechangelog.

BEGIN {
  width = 79
  entries = 0
  in_release = 0
  split("0 3 2 5 0 3 5 1 4 6 2 4", month_shift, " ")
  split("Sun Mon Tue Wed Thu Fri Sat", day_names, " ")
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month_names, " ")
  if (package == "" || maintainer == "") {
    print "changelog.awk: set package and maintainer (-v package=... -v maintainer=...)" > "/dev/stderr"
    failed = 1
    exit 1
  }
}

# "Thu, 24 Dec 2026 00:00:00 +0000" for "2026-12-24" (RFC 5322, as
# dpkg-parsechangelog reads it; the weekday by Sakamoto's rule).
function rfc_date(iso,    y, m, d, yy, dow) {
  y = substr(iso, 1, 4) + 0
  m = substr(iso, 6, 2) + 0
  d = substr(iso, 9, 2) + 0
  yy = (m < 3) ? y - 1 : y
  dow = (yy + int(yy / 4) - int(yy / 100) + int(yy / 400) + month_shift[m] + d) % 7
  return sprintf("%s, %02d %s %04d 00:00:00 +0000", day_names[dow + 1], d, month_names[m], y)
}

# Appends TEXT, wrapped, to the entry being written: the first line after
# FIRST, the others after REST.
function emit_wrapped(text, first, rest,    n, words, i, line, prefix) {
  n = split(text, words, " ")
  line = ""
  prefix = first
  for (i = 1; i <= n; i++) {
    if (line != "" && length(prefix) + length(line) + 1 + length(words[i]) > width) {
      body = body prefix line "\n"
      prefix = rest
      line = ""
    }
    line = (line == "") ? words[i] : line " " words[i]
  }
  if (line != "") {
    body = body prefix line "\n"
  }
}

# The item gathered so far, if any, into the entry.
function flush_item() {
  if (item != "") {
    if (group != "") {
      emit_wrapped(item, "    - ", "      ")
    } else {
      emit_wrapped(item, "  * ", "    ")
    }
    item = ""
  }
}

function finish_entry() {
  flush_item()
  if (!in_release) {
    return
  }
  if (body == "") {
    body = "  * No changes written down for this version.\n"
  }
  entries++
  if (entries > 1) {
    printf "\n"
  }
  printf "%s (%s) unstable; urgency=medium\n\n%s\n -- %s  %s\n", package, version, body,
    maintainer, rfc_date(date)
  in_release = 0
}

{
  sub(/\r$/, "")
}

/^## / {
  finish_entry()
  group = ""
  item = ""
  body = ""
  if (match($0, /^## \[[^]]+\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/)) {
    version = $0
    sub(/^## \[/, "", version)
    sub(/\].*$/, "", version)
    date = $0
    sub(/^## \[[^]]+\] - /, "", date)
    date = substr(date, 1, 10)
    in_release = 1
  }
  next
}

!in_release {
  next
}

/^### / {
  flush_item()
  group = $0
  sub(/^### +/, "", group)
  if (body != "") {
    body = body "\n"
  }
  body = body "  * " group ":\n"
  next
}

/^[ \t]*$/ {
  flush_item()
  next
}

/^[-*] / {
  flush_item()
  item = substr($0, 3)
  next
}

{
  # A continuation line of an item, or a paragraph of its own.
  line = $0
  sub(/^[ \t]+/, "", line)
  item = (item == "") ? line : item " " line
}

END {
  if (failed) {
    exit 1
  }
  finish_entry()
  if (entries == 0) {
    print "changelog.awk: no released version (## [X.Y.Z] - YYYY-MM-DD) in the change log" > "/dev/stderr"
    exit 1
  }
}
