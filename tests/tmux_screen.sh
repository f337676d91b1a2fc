# The screen of a tmux test: sourced by the scripts that drive quorlink in
# tmux (window "t"), after they define term (tmux on their own socket) and
# fail.

screen() { term capture-pane -p -t t; }
keys() { term send-keys -t t "$@"; }
# wait_for TEXT [SECONDS]: until the screen shows TEXT.
wait_for() {
  local limit=$((${2:-20} * 10))
  for ((i = 0; i < limit; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}
# A box takes no key until it has been quiet on the screen for a moment:
# answer_box TEXT KEYS... gives the keys again, a second apart, until TEXT
# has left the screen.
answer_box() {
  local text=$1
  shift
  wait_for "$text"
  for ((k = 0; k < 30; k++)); do
    keys "$@"
    for ((j = 0; j < 10; j++)); do
      screen | grep -qF -- "$text" || return 0
      sleep 0.1
    done
  done
  fail "the box '$text' never took the keys $*"
}
