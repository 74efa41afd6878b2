// The check of client-supplied paths inside a session.
#include "daemon/FileNames.h"

#include "foundation/Exception.h"

void checkFileName(const String& path) {
    std::string_view rest = path.view();
    while (!rest.empty()) {
        size_t end = rest.find('/');
        if (rest.substr(0, end) == "..") throw Exception(ErrorCode::ParentInFileName);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}
