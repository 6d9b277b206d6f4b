// An access file made into what a PostgreSQL server itself enforces: each user of the file is
// a role of the server, and its kind and rights become the role's privileges on the table, so
// that a desktop's role can do through any client exactly what it may do in the program.
#pragma once

#include "Access.h"

#include <vector>

// What a role may do with a server table, as the server answers.
struct TRoleRights {
    String Role;
    bool Browse = false, Insert = false, Delete = false;
    // The fields whose values the role may change in a stored record, and those it may not.
    std::vector<String> Editable, ReadOnly;
    // Anything beyond what the engine does: truncating, writing the bookkeeping, owning.
    std::vector<String> Beyond;
    // The role was made by this run of ApplyAccessFile (a LOGIN role without a password).
    bool Made = false;
};

// Applies the access file to the server table of Schema, run by the role that owns the table
// (the administrator): adds what keeps desktops to the engine's own writes where the table
// lacks it, takes every privilege on the table and its sequences from the roles that hold
// one, makes each user of the file that is no role yet a LOGIN role without a password (which
// needs the CREATEROLE attribute), and grants each user what its kind and rights allow, in one
// transaction. Running it again after the file changed brings the server in line. Answers
// what each user of the file may do now, read back from the server. Passwords are never
// asked for, shown, set or stored: roles get theirs from the administrator (psql's
// \password), and a role without one cannot log in with a password.
std::vector<TRoleRights> ApplyAccessFile(const TSchema& Schema, const String& AccessFile);

// One line of fds grant's report: "mary: browse, insert, edit (not TaxRate), no delete".
String DescribeRights(const TRoleRights& Rights);
