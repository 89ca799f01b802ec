#include "base/escape.h"

#include <getopt.h>

namespace mendex {

void appendEscaped(std::string& out, std::string_view field) {
  static const char* digits = "0123456789ABCDEF";
  size_t plain = 0;  // where the run of bytes that stand for themselves began
  for (size_t i = 0; i < field.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c >= 0x20 && c != 0x7F && c != '\\') continue;
    out.append(field.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      default: {
        const char escape[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
        out.append(escape, 4);
      }
    }
  }
  out.append(field.data() + plain, field.size() - plain);
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescapeField(std::string_view field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        if (i + 2 >= field.size()) return false;
        int hi = hexDigit(field[i + 1]), lo = hexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string quoted(std::string_view field) { return "'" + shown(field) + "'"; }

std::string optionProblem(int c, char* const* argv, int optind, int previous) {
  if (c == ':') return "option " + quoted(argv[optind - 1]) + " needs an argument";
  std::string_view arg = argv[optind - 1 >= previous ? optind - 1 : previous];
  const bool isLong = arg.substr(0, 2) == "--";
  if (isLong && optopt != 0)
    return "option " + quoted(arg.substr(0, arg.find('='))) + " takes no argument";
  const std::string name = optopt != 0 && !isLong ? std::string("-") + char(optopt)
                                                  : std::string(arg.substr(0, arg.find('=')));
  return "unknown option " + quoted(name);
}

std::string shown(std::string_view field) {
  std::string s;
  size_t used = 0;  // bytes of field shown
  for (; used < field.size(); ++used) {
    const size_t before = s.size();
    appendEscaped(s, field.substr(used, 1));
    if (s.size() > kShownBytes) {
      s.resize(before);
      break;
    }
  }
  if (used < field.size()) s += "...";
  return s;
}

}  // namespace mendex
