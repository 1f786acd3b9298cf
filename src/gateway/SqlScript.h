// SQL script files as the mariadb client reads them: statements end with the delimiter
// at the end of a line; "DELIMITER xx" lines change it (stored routines); "--" comment
// lines between statements are skipped.
#pragma once

#include <string>

#include "gateway/Connection.h"

namespace jz {

void RunSqlScript(TConnection& conn, const std::string& script);
void RunSqlScriptFile(TConnection& conn, const std::string& path);

}  // namespace jz
