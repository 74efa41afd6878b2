/*
 * Formats an exception's message in a fixed buffer; vsnprintf cuts longer text and terminates it.
 */
#include "foundation/Exception.h"

#include <cstdarg>
#include <cstdio>

Exception Exception::format(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Exception(String(text));
}
