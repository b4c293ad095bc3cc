# Writes OUT, a C++ file defining `name` as the bytes of IN, so the page is
# part of the program and needs no file at run time.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "#include <string_view>\nnamespace web {\nnamespace { const unsigned char bytes[] = {${bytes} 0}; }\n"
  "extern const std::string_view ${NAME}(reinterpret_cast<const char*>(bytes), sizeof bytes - 1);\n}\n")
