#!/usr/bin/env bash
# File names end to end over the line simulator: what a name becomes on the
# receiving side, as sent and with -8.
#
#   tests/names.sh CASE QUORLINK LINESIM
#
# CASE is one of:
#   receive       our scripted sender (sender_peer, beside QUORLINK) sends
#                 names no Linux directory can hold (paths, drive letters,
#                 ".", "..", empty), names that would mislead a terminal or
#                 a command, and others to quorlink rz
#   receive-dos   the same to quorlink rz -8
#   send          quorlink sz sends files under names a Linux directory can
#                 hold to quorlink rz
#   send-dos      the same with -8 on both sides
#   two-reports   two names that share one DOS name, with and without -8
# Each case prints its table, sent name and stored name shown as the shell
# quotes them, and fails when a file is missing, differs, or lands under
# another name, when a result line does not name the stored file (and the
# offered name, escaped, when that differs), or when a log line carries a
# character that a terminal obeys rather than shows.
source "$(dirname "${BASH_SOURCE[0]}")/end_to_end.sh" "$@"
sender_peer=$(dirname "$quorlink")/sender_peer

repeat() {  # TEXT COUNT
  local out= i
  for ((i = 0; i < $2; i++)); do out+=$1; done
  printf '%s' "$out"
}

# The table: sent name, stored name, stored name with -8, and for a sent
# name that is not printable ASCII, how the result line shows it (when the
# row gives it, the line is checked). A stored name of "-" means the file
# is refused (no file). A stored name that an earlier row already took
# means the second file is skipped as existing (without a keyboard) and
# the earlier one stays.
sent=() stored=() stored_dos=() sent_shown=()
row() { sent+=("$1"); stored+=("$2"); stored_dos+=("$3"); sent_shown+=("${4-$1}"); }

# Names that a Linux directory can hold: sent from disk by quorlink sz, and
# by the scripted sender too.
disk_rows() {
  row 'My Photo 2024.JPEG' 'My Photo 2024.JPEG' 'MY PHOTO.JPE'
  row '  spaced  name .txt' '  spaced  name .txt' '  SPACED.TXT'
  row 'README.TXT' 'README.TXT' 'README.TXT'
  row 'Readme.txt' 'Readme.txt' 'README.TXT'
  row 'readme.txt' 'readme.txt' 'README.TXT'
  row 'C:\dl\Win.doc' 'Win.doc' 'WIN.DOC'
  row 'D:drive.txt' 'drive.txt' 'DRIVE.TXT'
  row '.bashrc' '.bashrc' '.BAS'
  row '...' - -
  row '   ' - -
  row ' . .' - -
  row $'bell\a\r\n.txt' 'bell___.txt' 'BELL___.TXT'
  row $'\e]2;title\a' '_]2;title_' '_]2;TITL'
  row $'del\x7f.bin' 'del_.bin' 'DEL_.BIN'
  row $'\xff\xfe-raw.bin' $'\xff\xfe-raw.bin' $'\xff\xfe-RAW.BIN'
  # What would reorder, hide or break the line a name is shown on: U+202E,
  # zero-width U+200B and U+FEFF, U+2028, C1 controls in UTF-8 and raw.
  row $'invoice\xe2\x80\xaefdp.sh' 'invoice_fdp.sh' 'INVOICE_.SH' 'invoice?fdp.sh'
  row $'zero\xe2\x80\x8bwidth\xef\xbb\xbf.txt' 'zero_width_.txt' 'ZERO_WID.TXT' 'zero?width?.txt'
  row $'line\xe2\x80\xa8sep.txt' 'line_sep.txt' 'LINE_SEP.TXT' 'line?sep.txt'
  row $'c1\xc2\x80\xc2\x85\xc2\x9f.txt' 'c1___.txt' 'C1___.TXT' 'c1???.txt'
  row $'raw\x85.bin' 'raw_.bin' 'RAW_.BIN' 'raw?.bin'
  # Names a later command would read as options.
  row '-rf' '_-rf' '_-RF'
  row '--help' '_--help' '_--HELP'
  row '-' '_-' '_-'
  row '日本語ファイル.txt' '日本語ファイル.txt' '日本.TXT'
  row 'abc日本.tar.gz' 'abc日本.tar.gz' 'ABC日.TAR'
  row 'é.ü' 'é.ü' 'é.ü'
  # The longest names: 255 bytes, characters of 2, 3 and 4 bytes at the end.
  row "$(repeat e 251).txt" "$(repeat e 251).txt" 'EEEEEEEE.TXT'
  row "$(repeat g 249)é.txt" "$(repeat g 249)é.txt" 'GGGGGGGG.TXT'
  row "$(repeat h 248)語.txt" "$(repeat h 248)語.txt" 'HHHHHHHH.TXT'
  row "$(repeat i 247)😀.txt" "$(repeat i 247)😀.txt" 'IIIIIIII.TXT'
  row "$(repeat 日 85)" "$(repeat 日 85)" '日日'
}

# Names only a sender can make up: paths, nothing, and longer than a Linux
# name, cut to 255 bytes keeping the extension, never inside a character.
line_rows() {
  row 'dir/sub/file.txt' 'file.txt' 'FILE.TXT'
  row '/etc/passwd' 'passwd' 'PASSWD'
  row '../../up.sh' 'up.sh' 'UP.SH'
  row 'C:\Users\Me\Letter.doc' 'Letter.doc' 'LETTER.DOC'
  row 'x:..\a:b/c\d.e' 'd.e' 'D.E'
  row "$(repeat dir/ 100)deep.txt" 'deep.txt' 'DEEP.TXT'
  row '' - -
  row '.' - -
  row '..' - -
  row 'a/.' - -
  row 'x\..' - -
  row 'dir/' - -
  row 'c:' - -
  row "$(repeat a 256)" "$(repeat a 255)" 'AAAAAAAA'
  row "$(repeat b 252).txt" "$(repeat b 251).txt" 'BBBBBBBB.TXT'
  row "$(repeat c 300).txt" "$(repeat c 251).txt" 'CCCCCCCC.TXT'
  row "$(repeat f 250)é1.txt" "$(repeat f 250).txt" 'FFFFFFFF.TXT'
  row "$(repeat j 249)語1.txt" "$(repeat j 249).txt" 'JJJJJJJJ.TXT'
  row "$(repeat k 248)😀1.txt" "$(repeat k 248).txt" 'KKKKKKKK.TXT'
  row "$(repeat l 249)é12.txt" "$(repeat l 249)é.txt" 'LLLLLLLL.TXT'
  row "$(repeat 語 100).txt" "$(repeat 語 83).txt" '語語.TXT'
  row "$(repeat m 250)"$'\xe6\x97'"1.txt" "$(repeat m 250)"$'\xe6'.txt 'MMMMMMMM.TXT'
  row "$(repeat n 200).$(repeat x 60)" "$(repeat n 200).$(repeat x 54)" 'NNNNNNNN.XXX'
  row "$(repeat $'\x01' 300).txt" "$(repeat _ 251).txt" '________.TXT'
}

# make_sources DIR: one file per row, DIR/row-N, each with different bytes.
make_sources() {
  local i
  mkdir -p "$1"
  for i in "${!sent[@]}"; do
    { printf 'row %d\n' "$i"; seeded_bytes $((100 + i * 37)) $((i + 1)); } >"$1/row-$i"
  done
}

# check_table COLUMN: the receiving directory holds exactly the stored
# names of the column, each with the bytes of the first row that named it.
check_table() {
  local -n column=$1
  local i name first expected=() problems=0 result log bad last
  declare -A first_row=()
  printf '  %-44s %-44s %s\n' 'sent' 'stored' 'result'
  for i in "${!sent[@]}"; do
    name=${column[$i]}
    if [[ $name == - ]]; then
      result=refused
      last=${sent[$i]##*[/\\:]}
      [[ -n $last && -f $dst/$last ]] && result="FAIL: stored as it came"
    elif [[ -n ${first_row[$name]+x} ]]; then
      first=${first_row[$name]}
      result="skipped (exists)"
      cmp -s "$src/row-$first" "$dst/$name" || result="FAIL: the earlier file was changed"
    else
      first_row[$name]=$i
      expected+=("$name")
      result=identical
      if [[ ! -f $dst/$name ]]; then
        result="FAIL: missing"
      elif ! cmp -s "$src/row-$i" "$dst/$name"; then
        result="FAIL: differs"
      fi
    fi
    [[ $result != FAIL* ]] && result=$(check_result_line "$i" "$name" "$result")
    [[ $result == FAIL* ]] && ((problems++))
    printf '  %-44s %-44s %s\n' "$(shown "${sent[$i]}")" "$(shown "$name")" "$result"
  done
  for log in "$work/rz.log" "$work/sz.log"; do
    [[ -f $log ]] || continue
    if ! bad=$(check_log "$log"); then
      echo "  $(basename "$log") shows what no terminal should get:"
      echo "$bad"
      ((problems++))
    fi
  done
  # Nothing else arrived, under no other name.
  local want got
  want=$(printf '%s\0' "${expected[@]}" | sort -z | od -An -c)
  got=$(find "$dst" -mindepth 1 -maxdepth 1 -printf '%P\0' | sort -z | od -An -c)
  if [[ $want != "$got" ]]; then
    echo "  the directory holds:"
    find "$dst" -mindepth 1 -maxdepth 1 -printf '%P\0' | sort -z |
      while IFS= read -r -d '' name; do echo "    $(shown "$name")"; done
    ((problems++))
  fi
  ((problems == 0)) || fail "$problems names went wrong"
  echo "  ${#sent[@]} names: ${#expected[@]} files stored, all identical, nothing else in the directory"
}

# The characters that reorder, hide or break a line on a terminal, as
# bytes: C0 controls and DEL, C1 in UTF-8, bidirectional, zero-width, line
# and paragraph separators.
unsafe='[\x01-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\x8b-\x8f\xa8-\xae]|\xe2\x81[\xa6-\xa9]|\xef\xbb\xbf'
utf8_line='(?:[\x01-\x7f]|[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3})*'

# check_log FILE: every line is UTF-8 and holds none of them; the lines
# that do not are listed.
check_log() {
  LC_ALL=C grep -anP "$unsafe" "$1" | LC_ALL=C sed -n 'l;4q'
  LC_ALL=C grep -anvxP "$utf8_line" "$1" | LC_ALL=C sed -n 'l;4q'
  ! LC_ALL=C grep -qaP "$unsafe" "$1" && ! LC_ALL=C grep -qavxP "$utf8_line" "$1"
}

printable_ascii() { (LC_ALL=C && [[ $1 =~ ^[[:print:]]*$ ]]); }

# check_result_line ROW STORED RESULT: RESULT, or a failure when the
# receiver's log lacks the row's result line. Its name is the stored one,
# then the offered one in quotes when it differs; a refused name shows as
# offered. Rows whose names are not printable ASCII and give no shown
# form are left out. quorlink sz -8 offers its names in lower case: then
# only the stored name is checked.
offered_as_sent=yes
check_result_line() {
  local i=$1 name=$2 offered=${sent_shown[$1]} line
  if ! printable_ascii "$offered" || { [[ $name != - ]] && ! printable_ascii "$name"; } ||
    [[ $offered_as_sent != yes && $name == - ]]; then
    echo "$3"
    return
  fi
  if [[ $name == - ]]; then
    line="quorlink: \"$offered\": skipped (name refused)"
  elif [[ $offered_as_sent != yes ]]; then
    line="quorlink: $name"
  elif [[ $name == "${sent[$i]}" ]]; then
    line="quorlink: $name: "
  else
    line="quorlink: $name (sent as \"$offered\"): "
  fi
  if grep -aqF -- "$line" "$work/rz.log"; then
    echo "$3"
  else
    echo "FAIL: no result line '$line'"
  fi
}

# A name as the shell quotes it, long runs of one character counted, what
# would steer the terminal shown as "?".
shown() {
  local text
  text=$(printf '%q' "$1" | LC_ALL=C sed -E "s/$unsafe/?/g")
  text=$(sed -E 's/(.)\1{9,}/\1{…}/g; s/(.{2,4})\1{4,}/\1{…}/g' <<<"$text")
  # The count of the run, outside sed: bytes of the name as given.
  if [[ $text == *'{…}'* ]]; then
    printf '%s (%d bytes)' "$text" "$(printf '%s' "$1" | wc -c)"
  else
    printf '%s' "$text"
  fi
}

# expect_rz_end RC: the receiver's exit code. 1 goes with names that fell
# together (-8): the second of them was skipped with nobody asked, and the
# receiver says so.
expect_rz_end() {
  expect_rc rz "$rz_rc" "$1"
  if (($1 == 1)); then
    grep -q ': skipped (exists, nobody asked)' "$work/rz.log" ||
      fail "the receiver did not say which file it skipped"
  fi
}

# receive_from_peer SWITCHES RZ_EXIT_CODE: the scripted sender sends every
# row under its name to quorlink rz with the switches.
receive_from_peer() {
  local args=() i
  for i in "${!sent[@]}"; do args+=(--as "${sent[$i]}" "$src/row-$i"); done
  start_line --speed 115200
  # shellcheck disable=SC2086
  start_receiver -S115200 $1
  "$sender_peer" -P "$line_a" "${args[@]}" >"$work/peer.out" 2>"$work/peer.log"
  peer_rc=$?
  rz_rc=0
  wait_for "$rz_pid" 60 || rz_rc=$?
  kill "$line_pid" 2>/dev/null
  wait "$line_pid" 2>/dev/null
  expect_rc sender_peer "$peer_rc" 0
  expect_rz_end "$2"
}

# send_from_disk SWITCHES RZ_EXIT_CODE: quorlink sz sends the rows from
# files named so, each path on the command line, to quorlink rz with the
# same switches. The sender's files all went or were refused: it ends with 0.
send_from_disk() {
  local named=$work/named paths=() i
  mkdir -p "$named"
  for i in "${!sent[@]}"; do
    cp -p "$src/row-$i" "$named/${sent[$i]}"
    paths+=("$named/${sent[$i]}")
  done
  # shellcheck disable=SC2086
  transfer 115200 "$1" $1 "${paths[@]}"
  expect_rc sz "$sz_rc" 0
  expect_rz_end "$2"
}

case $case_name in
  receive | receive-dos)
    disk_rows
    line_rows
    make_sources "$src"
    if [[ $case_name == receive ]]; then
      receive_from_peer "" 0
      echo "names from the scripted sender, received as sent:"
      check_table stored
    else
      receive_from_peer -8 1
      echo "names from the scripted sender, received with -8:"
      check_table stored_dos
    fi
    ;;

  send | send-dos)
    disk_rows
    make_sources "$src"
    if [[ $case_name == send ]]; then
      send_from_disk "" 0
      echo "names on disk, sent and received as they are:"
      check_table stored
    else
      offered_as_sent=no
      send_from_disk -8 1
      echo "names on disk, sent and received with -8:"
      check_table stored_dos
    fi
    ;;

  two-reports)
    row 'report-2024-01.txt' 'report-2024-01.txt' 'REPORT-2.TXT'
    row 'report-2024-02.txt' 'report-2024-02.txt' 'REPORT-2.TXT'
    make_sources "$src"
    send_from_disk "" 0
    echo "two reports, as they are:"
    check_table stored
    rm -rf "${dst:?}"/* "$work/named"
    offered_as_sent=no
    send_from_disk -8 1
    echo "the same two with -8: one DOS name, the second is skipped (receiver's exit code 1):"
    check_table stored_dos
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
