// MD5 digests of server files linked into a project, which the client
// compares with its own copies.
#pragma once

#include "foundation/String.h"

#include <cstddef>
#include <memory>

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, size_t length);
    // 32 lower-case hexadecimal digits; ends the digest.
    String hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context;
};
