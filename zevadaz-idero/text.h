// Small operations on text that several readers of outside words share.
#ifndef ZEVADAZ_TEXT_H
#define ZEVADAZ_TEXT_H

#include <string>

namespace zevadaz {

// `text` in lower case, ASCII letters only.
std::string lowered(std::string text);

// `text` without the characters of `blanks` at its start and end.
std::string trimmed(const std::string& text, const char* blanks = " \t\r\n");

}  // namespace zevadaz

#endif  // ZEVADAZ_TEXT_H
