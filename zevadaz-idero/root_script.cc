#include "root_script.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings.h"

namespace zevadaz {

namespace {

// How long root's spctl may take to assess the copy, in wizard seconds, as
// the wizard's own check of the package.
constexpr int kAssessSeconds = 60;
// The largest package the privileged step copies: the vendor's is about 50 MB.
constexpr long long kPackageLimit = 1024LL * 1024 * 1024;

// The script, with @NAME@ for what the build and the call fill in.
//
// A signal is only noted where it arrives (and passed on to the child that
// runs, the installer or spctl); the main line acts on it between its
// steps, and waits for a child it started until the child has ended. So a
// trap never waits, exits or runs inside another, and none is lost: bash
// runs one trap inside another, and loses or breaks a trap that comes while
// it parses a command substitution, so the script has none (what a command
// prints goes to a file in root's directory and is read back). The
// children run in the background because a shell acts on a trapped signal
// only once its foreground command has ended.
constexpr char kTemplate[] = R"(package=$1 team=$2 wizard=@WIZARD@
# Only a plain file: root's copy would follow a link the user put in its
# place, wait for ever on a FIFO, and read a device without end.
if [ -L "$package" ] || [ ! -f "$package" ]; then echo '@CHANGED@' >&2; exit @CHANGED_STATUS@; fi
dir= child= helper= watching= caught=
note() { caught=$1; [ -z "$dir" ] || : > "$dir/stopping"; [ -z "$child" ] || kill -TERM "$child" 2>/dev/null; }
trap 'note 129' HUP; trap 'note 130' INT; trap 'note 143' TERM
# Every way out removes root's directory, and no signal comes between (rm
# inherits the signals ignored). The helpers ignore the signals too, which
# a closed window sends to every process of the group; each ends by itself
# and is waited for, so that none is left, nor a sleep of its (a process
# whose parent is gone may linger in the group until init reaps it). SIGKILL
# here is for a helper that a way out did not wait for.
trap 'trap "" HUP INT TERM; for p in $watching $helper; do kill -KILL "$p" 2>/dev/null; done; [ -z "$dir" ] || rm -rf "$dir"' EXIT
# Waits for the process $1 of this shell's until it has ended.
reap() { while kill -0 "$1" 2>/dev/null; do wait "$1"; [ $? != 127 ] || break; done; }
leave() {
  if [ -n "$watching" ]; then : > "$dir/done"; reap "$watching"; watching=; fi
  exit "$1"
}
go() { [ -z "$caught" ] || leave "$caught"; }
fail() { go; echo "$1" >&2; leave 1; }
changed() { go; echo '@CHANGED@' >&2; leave @CHANGED_STATUS@; }
# Waits for $child until it has ended, its exit status in $status. Once a
# stop is noted the child is told again five times a second: one told
# between its start and its exec takes the signal for this shell's and
# loses it. With $1, a word for each fifth of a second it may take, it is
# killed once they are over.
settle() {
  { trap '' HUP INT TERM; ticks=$1
    while sleep 0.2; do
      kill -0 "$child" 2>/dev/null || exit 0
      [ ! -f "$dir/stopping" ] || kill -TERM "$child" 2>/dev/null
      [ -z "$ticks" ] && continue
      ticks=${ticks#* }
      [ "$ticks" != "${ticks#* }" ] || { kill -KILL "$child" 2>/dev/null; exit 0; }
    done; } &
  helper=$!
  while :; do
    wait "$child"; status=$?
    # A wait that a noted signal ended early: the child may still run.
    [ -n "$caught" ] && [ "$status" != 127 ] && kill -0 "$child" 2>/dev/null || break
  done
  reap "$helper"; helper= child=
}
# A directory of root's own in the sticky /tmp: nobody else can change what
# is in it, or rename it. mkdir takes a name nobody has taken, and runs with
# the signals ignored, so that the directory it makes is always named here.
for n in 1 2 3 4 5 6 7 8 9; do
  go
  name=/tmp/zevadaz-idero.$wizard.$$.$n
  if (trap '' HUP INT TERM; exec mkdir -m 700 "$name") 2>/dev/null; then dir=$name; break; fi
done
[ -n "$dir" ] || fail 'no directory of its own could be made in /tmp'
# The wizard gone (killed outright, or the window's own process that ran
# this) can end nothing: this stops as on TERM, told again five times a
# second until it has ended (bash was seen to lose a trapped signal, about
# once in a thousand under load). Checked five times a second, until this
# script is done.
{ trap '' HUP INT TERM
  while [ ! -f "$dir/done" ] && kill -0 $$ 2>/dev/null; do kill -0 "$wizard" 2>/dev/null || kill -TERM $$; sleep 0.2; done; } &
watching=$!
copy=$dir/tailscale.pkg
go
# At most a byte more than the limit, whatever stands there by now.
head -c @LIMIT_PLUS_ONE@ -- "$package" > "$copy" || fail 'the package could not be copied'
go
wc -c < "$copy" > "$dir/size" && read -r size < "$dir/size" || fail 'the copy could not be measured'
[ "$size" -le @LIMIT@ ] || changed
go
# The very bytes the wizard checked, and no others the vendor signed (an
# older release, say).
shasum -a 256 < "$copy" > "$dir/sum" && read -r sum rest < "$dir/sum" || fail 'the copy could not be read'
[ "$sum" = '@SHA256@' ] || changed
go
spctl --assess --type install -vv "$copy" > "$dir/assessment" 2>&1 &
child=$!
[ -z "$caught" ] || kill -TERM "$child" 2>/dev/null
settle '@TICKS@'
go
[ "$status" != 137 ] || fail 'spctl gave no answer in @ASSESS_SECONDS@ seconds'
[ "$status" = 0 ] && grep -q "^origin=.*($team)\$" "$dir/assessment" || changed
go
installer -pkg "$copy" -target / &
child=$!
[ -z "$caught" ] || kill -TERM "$child" 2>/dev/null
settle
go
leave "$status"
)";

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}


}  // namespace

bool isSha256(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string privilegedInstallScript(const std::string& digest, pid_t wizard) {
  std::string script;
  // sudo may keep the caller's PATH; the window gives its own. Either way
  // the commands run as root are the system's.
  if (rootPath[0] != '\0') script += "PATH='" + std::string(rootPath) + "'; export PATH\n";
  script += kTemplate;
  // A word for each fifth of a second spctl may take (its wizard seconds).
  std::string ticks;
  for (long tick = 0; tick < std::max(1L, kAssessSeconds * wizardSecondMs / 200); ++tick) ticks += tick ? " t" : "t";
  // Only 64 hexadecimal digits reach the script's text, and only digits for
  // the wizard.
  replaceAll(&script, "@SHA256@", isSha256(digest) ? digest : "none");
  replaceAll(&script, "@WIZARD@", std::to_string(wizard > 0 ? wizard : 0));
  replaceAll(&script, "@CHANGED@", kPackageChanged);
  replaceAll(&script, "@CHANGED_STATUS@", std::to_string(kPackageChangedStatus));
  replaceAll(&script, "@LIMIT_PLUS_ONE@", std::to_string(kPackageLimit + 1));
  replaceAll(&script, "@LIMIT@", std::to_string(kPackageLimit));
  replaceAll(&script, "@TICKS@", ticks);

  replaceAll(&script, "@ASSESS_SECONDS@", std::to_string(kAssessSeconds));
  return script;
}

std::vector<std::string> approvedInstallArgs(const std::string& package, const std::string& digest, pid_t wizard) {
  return {"-e",
          "on run argv",
          "-e",
          "do shell script \"/bin/sh -c \" & quoted form of (item 1 of argv) & \" zevadaz-idero \" & quoted form of "
          "(item 2 of argv) & \" \" & quoted form of (item 3 of argv) with administrator privileges without altering "
          "line endings",
          "-e",
          "end run",
          privilegedInstallScript(digest, wizard),
          package,
          packageTeamID};
}

}  // namespace zevadaz
