// SPDX-License-Identifier: Apache-2.0
// The TLS sessions the control connections made, kept for their data connections to resume.
#pragma once

#include <QtGlobal>

struct ssl_session_st;

// Qt gives every socket a TLS context of its own, so OpenSSL's cache inside one context never
// sees another socket's session. This is the cache of all of them: every context a TLS link
// serves looks sessions up here (TlsLink sets its callbacks). Only control connections put sessions in, each under
// the number of its link, its owner; a data connection that resumes one learns whose it was, so
// a session can be required to be its own control connection's. A session lives as long as its
// control connection and at most Lifetime; there are at most PerOwner sessions of one owner
// (renegotiation makes more) and MaxSessions in all, the oldest going first.
// Shared by every thread; a mutex guards it.
class TlsSessions {
public:
    static constexpr int PerOwner = 4;
    static constexpr int MaxSessions = 4096;
    static constexpr long Lifetime = 24 * 60 * 60;  // seconds

    // Takes the caller's reference to a session its owner's connection made.
    static void keep(ssl_session_st *session, quint64 owner);
    // A copy of the session of that id, the caller's, and its owner; or nothing.
    static ssl_session_st *find(const unsigned char *id, unsigned int length, quint64 *owner);
    // The owner's connection has ended: none of its sessions may be resumed any more.
    static void forget(quint64 owner);
    static int count();
};
