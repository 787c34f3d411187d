// SPDX-License-Identifier: Apache-2.0
// How the fuzz target reports a rule of the server that did not hold: loudly, so libFuzzer keeps
// the input; and, with KESTRUNE_FUZZ_TRACE set, the conversation that led there.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void broken(const char *rule, const QByteArray &detail = {})
{
    std::fprintf(stderr, "fuzz: broken rule: %s %s\n", rule,
                 detail.toPercentEncoding(" /:.,-_'\"()").constData());
    std::abort();
}

// One line of the conversation, marked with who spoke ('>' the client, '<' the server, '*' an
// event).
inline void trace(char who, const QByteArray &what)
{
    static const bool on = qEnvironmentVariableIsSet("KESTRUNE_FUZZ_TRACE");
    if (on)
        std::fprintf(stderr, "%c %s\n", who, what.toPercentEncoding(" /:.,-_'\"()").constData());
}
