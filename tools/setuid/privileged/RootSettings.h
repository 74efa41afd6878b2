// The root settings file as the set-user-id helpers read it: what the daemon's
// group may ask of them (the daemon's account, the lowest PAM uid, the
// real-time cap) comes only from a file that no one but root can change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qlnhelpers {

// Whether the program runs with rights its caller does not have.
bool runsPrivileged();

// A decimal number from 0 up to max, digits only, as the helpers take their
// arguments and settings: no sign, no blanks, nothing that wraps.
std::optional<unsigned long> decimalNumber(std::string_view text, unsigned long max);

class RootSettings {
public:
    // The compiled-in file; a caller with no more rights than the program (a
    // test, the build tree) may name another one through the daemon's own
    // variables "QuillonConfig" and "CONFIGDIR". A file that is not the
    // program's own, or that others may write, counts as absent.
    static RootSettings load();
    static RootSettings read(const std::string& path);

    // The value of a "key = value" line, the key in any case, as the daemon reads it.
    std::optional<std::string> value(std::string_view key) const;
    // A decimal value from 0 up to max; anything else is absent.
    std::optional<unsigned long> number(std::string_view key, unsigned long max) const;
    // The account the daemon drops to: its "user" line, else "quillond";
    // absent when that account does not exist.
    std::optional<uid_t> daemonUid() const;

private:
    std::string text;
};

} // namespace qlnhelpers
