// The privileged step: the shell script that checks and installs a copy of
// the package as root, and the osascript arguments that run it once an
// administrator approves in macOS's authorization window.
#ifndef ZEVADAZ_ROOT_SCRIPT_H
#define ZEVADAZ_ROOT_SCRIPT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zevadaz {

// The script's exit status, and its words on standard error, when the
// copy it made fails a check.
constexpr int kPackageChangedStatus = 3;
constexpr char kPackageChanged[] = "the package changed after it was checked";

// Whether `text` is a SHA-256 as shasum writes it: 64 lower-case hexadecimal digits.
bool isSha256(const std::string& text);

// The shell script that installs the package as root, run as
// "/bin/sh -c SCRIPT zevadaz-idero PACKAGE TEAM": it copies PACKAGE into a
// new directory of its own in /tmp, checks that the copy's SHA-256 is
// `digest` (the package the wizard checked) and checks it with spctl as
// checkPackagePublisher does (its origin= line must end with "(TEAM)"; no
// answer within 60 wizard seconds fails), installs the copy, removes the
// directory and exits with the installer's status; a copy that fails a
// check writes kPackageChanged on standard error and exits
// kPackageChangedStatus, installing nothing. Whatever replaces the user's
// file while the password is asked for is never installed. A HUP, INT or
// TERM, at any moment, under bash or dash, ends the script with 129, 130
// or 143 once the installer (or spctl) it started has ended too, and
// leaves no directory; so does the end of the process `wizard`, checked
// five times a second. PATH is set to rootPath first. Of `digest`, only a
// SHA-256 (isSha256) reaches the text; anything else matches no copy.
std::string privilegedInstallScript(const std::string& digest, pid_t wizard);

// The osascript arguments that run privilegedInstallScript(digest, wizard)
// for `package` as root once an administrator approves in macOS's
// authorization window. The script, the path and the team are arguments,
// never part of its text.
std::vector<std::string> approvedInstallArgs(const std::string& package, const std::string& digest, pid_t wizard);

}  // namespace zevadaz

#endif  // ZEVADAZ_ROOT_SCRIPT_H
