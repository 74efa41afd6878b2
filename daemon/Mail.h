// Mail to users and administrators through the system's mail program, which
// is found on PATH and run with plain arguments, never through a shell.
#pragma once

#include "foundation/String.h"

// Runs mail -s subject -- address with text on its standard input and
// returns the program's result (0: handed over for delivery).
int sendMail(const String& subject, const String& address, const String& text);

// Whether address is safe to hand to the mail program: letters, digits and
// "._%+-", at most one "@", starting with a letter or digit. Mail programs
// read addresses that begin with "|", "/" or "-" as commands, files or options.
bool isPlainMailAddress(const String& address);
