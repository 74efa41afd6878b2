/*
 * Hands a message to the mail program through a pipe that is filled before the program starts, and
 * offers a separate address check, which sendMail does not make itself.
 */
#include "daemon/Mail.h"

#include "process/Process.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>

int sendMail(const String& subject, const String& address, const String& text) {
    Process mail("mail");
    mail.addArg("-s");
    mail.addArg(subject);
    // Ends the options, so that what follows is taken as an address even if it begins with "-".
    mail.addArg("--");
    mail.addArg(address);
    int body[2];
    if (pipe2(body, O_CLOEXEC) != 0) throw Exception("pipe failed");
    mail.setStdin(body[0]);
    // A mail text is far below a pipe's capacity: it is written in full before the start.
    String message = text + "\n";
    bool written = write(body[1], message.cString(), message.length()) == static_cast<ssize_t>(message.length());
    // The program sees the end of its input only once this end is closed; left open, run() would
    // wait for a program that waits for more text.
    close(body[1]);
    if (!written) throw Exception("Cannot write the mail text.");
    int result = mail.run();
    if (result == Process::kCannotExecute) theLog().log(1, "sendMail: no mail program found on the PATH");
    return result;
}

bool isPlainMailAddress(const String& address) {
    std::string_view text = address.view();
    if (text.empty() || !std::isalnum(static_cast<unsigned char>(text.front()))) return false;
    int ats = 0;
    for (char c : text) {
        if (c == '@')
            ++ats;
        else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '%' && c != '+' && c != '-')
            return false;
    }
    // An address without "@", such as "root", passes as a local user; "root@" and "a@b@c" do not.
    return ats <= 1 && !text.ends_with('@');
}
