#!/usr/bin/env bash
# Writes the seeds of the console fuzz target into fuzz/corpus/console: what common programs
# write to an 80 x 25 xterm-256color terminal (recorded with script(1)), tput's sequences,
# colour tables, text in several scripts, and inputs that once hung or crashed the console.
# Each seed starts with the byte that sets the target's chunk size. Run it again to refresh the
# seeds; inputs the fuzzer kept (named by their hash) are left alone.
#   fuzz/console_corpus.sh
set -eu  # (no pipefail: head cuts the programs short on purpose)
cd "$(dirname "$0")/.."
out=fuzz/corpus/console
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TERM=xterm-256color LC_ALL=C.UTF-8
limit=8192

# seed NAME: stdin becomes the seed NAME (cut to $limit bytes), after a chunk-size byte.
seed() {
  local chunk=$(( $(printf '%s' "$1" | cksum | cut -d' ' -f1) % 17 ))
  { printf "\\$(printf '%03o' "$chunk")"; head -c "$limit"; } > "$out/seed-$1"
}

# record NAME KEYS COMMAND: runs COMMAND in a terminal of 80 x 25, typing KEYS (one string per
# half second), and makes its output a seed.
record() {
  local name=$1 keys=$2 cmd=$3
  {
    sleep 1
    local k
    for k in $keys; do
      printf '%b' "$k"
      sleep 0.5
    done
  } | script -q -e -O "$work/ts" -c "stty cols 80 rows 25; $cmd" >/dev/null 2>&1 || true
  # The first and last lines are script's own.
  sed '1d;$d' "$work/ts" | seed "$name"
}

sample=command/console_filter.cpp
ls --color=always -l /usr/lib | head -60 | sed 's/$/\r/' | seed ls-color
ls --color=always -C /usr/bin | head -40 | sed 's/$/\r/' | seed ls-columns
grep --color=always -n 'State' "$sample" | head -40 | sed 's/$/\r/' | seed grep-color
git log --color=always --graph --decorate --stat -8 2>/dev/null | sed 's/$/\r/' | seed git-log
git log --color=always -p -3 2>/dev/null | sed 's/$/\r/' | seed git-diff

record vim 'jjjj :set\\040list\r G gg /Step\r dd u :q!\r' \
  "vim -u DEFAULTS -i NONE -c 'syntax on' -c 'set number' $sample"
record vim-split ':vsplit\r \x17l G :help\r :qa!\r' \
  "vim -u DEFAULTS -i NONE -c 'syntax on' $sample"
record less 'G g /Step\r n q' "less -R $sample"
record man 'G g q' "MANPAGER='less -R' man ls"
record top 'q' "top -d 0.5"
top -b -n 1 | head -30 | sed 's/$/\r/' | seed top-batch

{
  tput clear; tput cup 10 20; printf 'at 11,21'; tput home
  for c in $(seq 0 15) 88 196 231 255; do tput setaf "$c"; printf 'f%s ' "$c"; tput setab "$c"; printf 'b'; tput sgr0; done
  tput bold; printf bold; tput dim; printf dim; tput smul; printf under; tput rev; printf rev
  tput sitm; printf italic; tput blink; printf blink; tput sgr0; tput rmul
  tput smcup; tput clear; printf alternate; tput rmcup
  tput civis; tput cnorm; tput cvvis; tput cup 5 5; tput el; tput el1; tput ed
  tput il 3; tput dl 2; tput ich 4; tput dch 2; tput ech 5; tput csr 2 20; tput ind; tput ri
  tput csr 0 24; tput hts; tput tbc; printf 'x'; tput rep x 9 2>/dev/null || true
  tput sc; tput cup 24 79; printf 'z'; tput rc; tput flash; tput smkx; tput rmkx; tput u7
  tput hpa 40; tput vpa 12; tput cuf 3; tput cub 2; tput cuu 1; tput cud 1; tput indn 2; tput rin 2
  tput smacs; printf 'lqqqk\r\nx   x\r\nmqqqj'; tput rmacs
  tput reset 2>/dev/null || true
} 2>/dev/null | seed tput

{
  for i in $(seq 0 255); do printf '\033[48;5;%dm  ' "$i"; [ $((i % 36)) -eq 15 ] && printf '\033[0m\r\n'; done
  printf '\033[0m\r\n'
  for i in $(seq 0 4 255); do printf '\033[38;2;%d;%d;%dm#' "$i" $((255 - i)) $((i / 2)); done
  printf '\033[0m\r\n'
  for a in 0 1 2 3 4 5 7 8 9 21 22 23 24 25 27 28 29 53 55; do printf '\033[%dm sgr %d \033[0m' "$a" "$a"; done
  printf '\033[38:5:196m colon \033[38:2::10:200:30m rgb \033[58:5:3m\033[4:3m curly\033[m\r\n'
} | seed colours

{
  printf 'caf\xc3\xa9 na\xc3\xafve \xce\xb1\xce\xb2\xce\xb3 \xd0\xb4\xd0\xb0 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r\n'
  printf '\xe6\xbc\xa2\xe5\xad\x97 \xe3\x81\x8b\xe3\x81\xaa \xed\x95\x9c\xea\xb8\x80 \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\r\n'
  printf 'e\xcc\x81 a\xcc\x8a\xcc\xa7 \xe2\x80\x8b|\xe2\x80\x8d| \xef\xbb\xbf bom\r\n'
  printf '\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\r\n\xe2\x94\x82 \xe2\x94\x82\r\n\xe2\x94\x94\xe2\x94\x80\xe2\x94\x98\r\n'
  printf '%079d\xe6\xbc\xa2 wide at the edge\r\n' 0
  printf '%0200d\r\n' 0
  printf 'tab\tstops\tand\tback\bspace\r\n\033[3g\033H\tx\033[2I\033[Z\r\n'
} | seed scripts

# What the font draws with glyphs of its own or of others: marks joined to their letters (also
# with a sequence between them), the nearest equivalents, the double lines, wide characters and
# what writes over, inserts into, erases and wraps them.
{
  printf 'e\xcc\x81 E\xcc\x80\xcc\x81 u\xcc\x88n\xcc\x83 q\xcc\x81 e\033[1m\xcc\x81\033[0m\r\n'
  printf '\xe2\x80\xa6 \xe2\x9c\x93 \xe2\x9c\x94 \xe2\x98\x85 \xe2\x98\x86\r\n'
  printf '\xe2\x95\x94\xe2\x95\x90\xe2\x95\xa4\xe2\x95\x97\r\n\xe2\x95\x9f\xe2\x94\x80\xe2\x94\xbc\xe2\x95\xa2\r\n'
  printf '\xe2\x95\x9a\xe2\x95\x90\xe2\x95\xa7\xe2\x95\x9d\r\n'
  printf '\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\033[3Dx\033[1;3H\033[2@\033[1;2H\033[P\033[1;4H\033[X\r\n'
  printf '\033[44m\xed\x95\x9c\xea\xb8\x80\033[7m\xf0\x9f\x98\x80\033[0m\033[1D\033[K\r\n'
  printf '%079d\xe3\x81\x8b\xe6\xbc\xa2\033[2;79H\xe5\xad\x97\r\n' 0
} | seed glyphs
# Renditions, alone, mixed with colours, turned off one by one and by sub-parameters, on
# blanks and on wide characters: what the cells carry besides their colours.
{
  for a in 4 5 3 9 21 2 8 7 1; do printf '\033[%dmr%d \033[0m' "$a" "$a"; done
  printf '\033[4;5;3;9;31;44mall\033[24mno-u\033[25mno-b\033[23mno-i\033[29mno-s\033[m\r\n'
  printf '\033[4:0mzero\033[4:1mone\033[4:2mtwo\033[4:3mthree\033[4:9mnine\033[24m\r\n'
  printf '\033[5m   \033[4m   \033[9m   \033[m blanks \033[3;5m\xe6\xbc\xa2\033[m wide\r\n'
  printf '\033[4m\033[2K\033[5m\033[10;10Hblink\0337\033[0m\0338kept\033[m\r\n'
  printf '\033[2md\033[22mn\033[1;2mbd\033[22m\033[10;22m\033[2;22;2;22m\033[38;5;2;2m\033[48:2::2:2:2;2m'
  printf '\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;22m\033[22;1;1;1;1;1;1;1;1;1;1;1;1;1;1m\033[12m\033[m\r\n'
} | seed renditions

# Inputs that hung or crashed the console before it parsed on its own.
printf '\033[\033[bb' | seed hang-rep
printf '\033[\033[b;;;;;;;;;;;;;;;;;;;;m' | seed crash-separators
{ for _ in $(seq 40); do printf '\xc2\x95'; done; printf '\033[K'; } | seed crash-c1-width
{ for c in $(seq 128 159); do printf "\\xc2\\x$(printf '%02x' "$c")x"; done; printf '\033[K'; } | seed c1-all
printf 'x\033[65535b\033[?5b\xe2\x80\x8b\033[9b\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20m' |
  seed rep-and-params

# Repeats: a curses program in a locale where curses draws its runs with REP, a flood that once
# crashed the console (each repeat a screenful), frames of runs, and repeats under the modes
# that change what they do.
cat > "$work/boxes.py" <<'PY'
import curses, time
def main(s):
    curses.curs_set(0)
    for f in range(3):
        s.erase()
        s.border()
        for r in range(3, 20, 4):
            s.hline(r, 2, curses.ACS_HLINE, 70)
            s.addstr(r + 1, 4, "row %d frame %d " % (r, f) + "=" * 40)
        s.refresh()
        time.sleep(0.2)
curses.wrapper(main)
PY
record curses-rep '' "LC_ALL=C python3 $work/boxes.py"
for _ in $(seq 2000); do printf 'A\033[2000b'; done | seed rep-flood
for _ in $(seq 700); do printf '\346\274\242\033[9999b'; done | seed rep-flood-wide
for f in a b c d e f; do
  for r in $(seq 25); do printf '\033[%d;1H%s\033[79b' "$r" "$f"; done
done | seed rep-frames
printf 'x\302\2332000b\033[31m\033[500b\033[?7l\033[2000b\033[?7h\033[4h\033[300b\033[4l' |
  seed rep-modes
printf '\033[5;10rx\033[2000b\033[r\033#6y\033[100b\033(0q\033[79b\033(B\033[?69h\033[1;40sz\033[500b' |
  seed rep-margins
# The state the console keeps beside the library, and the questions it answers: concealed text
# (as a font, which must survive being filtered again), the cursor's visibility across restores,
# origin mode saved with the cursor, SCOSC/SCORC, the old alternate screens, several modes in one
# sequence, repeats after repeats, and the reports (XTVERSION, DECRQSS, the size, colours).
printf '\033[8mhidden\033[28m \033[1;8;31mx\033[19my\033[10mz\033[38;5;8;48:5:8;8m8\033[m' |
  seed sgr-conceal
printf '\0337\033[?25l\0338\033[?1049h\033[?25l\033[?1049l\033[?1048h\033[?1048l\033[?25;1049h' |
  seed cursor-visibility
printf '\033[5;20r\033[?6h\0337\033[?6l\0338\033[2;1Hx\033[s\033[?6h\033[u\033[3;1Hy\033[?69h\033[s\033[u' |
  seed origin-saved
printf 'main\033[?47h\033[2;1Halt\033[?47l\033[?1047hgone\033[?1047l\033[?1;47;1049h\033[?47;1l' |
  seed old-alternate
printf '+\033[0b\033[10b\r\n+\033[b\033[b\033[3b\r\n \033[2b+\033[1b\033[10b' | seed rep-after-rep
printf '\033[>q\033[>0q\033[18t\033P$qm\033\\\033P$qr\033\\\033P$q"p\033\\\302\220$qm\302\234' |
  seed reports
printf '\033]10;?\a\033]11;?\033\\\033]10;?;?\a\033]4;1;?;12;?;226;?\a\033]4;1;#ff0000\a\033]10;?\030' |
  seed colour-queries
ls "$out" | wc -l
