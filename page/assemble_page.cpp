// page/assemble_page.cpp: build step. Fills the page template with the style
// sheet, the JavaScript glue, the compiled application and the shop server's
// origin, giving the one self-contained index.html:
//   assemble_page TEMPLATE STYLE GLUE APP ORIGIN OUT
// Refuses inlined script text that would close its <script> element early.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool readFile(const std::string& name, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

bool replaceOnce(std::string& text, const std::string& marker, const std::string& value) {
  auto at = text.find(marker);
  if (at == std::string::npos) return false;
  text.replace(at, marker.size(), value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: assemble_page TEMPLATE STYLE GLUE APP ORIGIN OUT\n";
    return 2;
  }
  std::string page, style, glue, app;
  if (!readFile(argv[1], page) || !readFile(argv[2], style) || !readFile(argv[3], glue) || !readFile(argv[4], app)) {
    std::cerr << "assemble_page: cannot read an input\n";
    return 1;
  }
  for (const std::string* script : {&glue, &app}) {
    if (script->find("</script") != std::string::npos || script->find("<!--") != std::string::npos) {
      std::cerr << "assemble_page: script text would break out of its element\n";
      return 1;
    }
  }
  // Filled in this order so that a marker inside inserted text is never expanded.
  if (!replaceOnce(page, "@SHOP_SERVER_ORIGIN@", argv[5]) || !replaceOnce(page, "@STYLE@", style) ||
      !replaceOnce(page, "@GLUE@", glue) || !replaceOnce(page, "@APP@", app)) {
    std::cerr << "assemble_page: template marker missing\n";
    return 1;
  }
  std::ofstream out(argv[6], std::ios::binary);
  out << page;
  return out ? 0 : 1;
}
