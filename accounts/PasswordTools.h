// The two password tools of the accounts file, which the server's executable
// becomes under the names Qlnpasswd and Qlnuseradd. They find the accounts
// file by the configuration directory rule, without reading the settings.
#pragma once

// Qlnpasswd <user>: sets a new password for an existing account.
int runQlnpasswd(int argc, char** argv);
// Qlnuseradd <user>: adds an account without an e-mail address.
int runQlnuseradd(int argc, char** argv);
