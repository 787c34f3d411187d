// SPDX-License-Identifier: Apache-2.0
// One connection's requests, read from bytes with the http-parser library: no socket, no disk.
#pragma once

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>
#include <utility>

struct http_parser;

// What the parser found of one request once its headers were complete.
struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: "/files/ab12?x"
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<quint64> contentLength;  // a Content-Length header, when one came
    bool chunked = false;
    bool keepAlive = true;

    // The last value of the header name (any case); null when there is none.
    QByteArray header(QByteArrayView name) const;
    bool hasBody() const { return chunked || contentLength.value_or(0) > 0; }
};

// Lifecycle: feed() takes the bytes as they come and stops at each point where the caller has to
// act: the headers of a request are complete (Headers), bytes of its body came (Body), the request
// has ended (Done), or the input cannot be a request (Invalid, with the status to answer; the
// connection must then close). NeedMore asks for more bytes. Whatever feed() did not consume it
// has not looked at: pass it again. After Done the next request starts with the next byte.
// Everything a client can make it keep is bounded: the request line, the count and the bytes of
// the headers; the body is handed on as it comes and never kept.
class HttpParser {
public:
    static constexpr qsizetype MaxTargetBytes = 8 * 1024;
    static constexpr qsizetype MaxHeaderBytes = 16 * 1024;
    static constexpr int MaxHeaders = 64;

    enum class Stop { NeedMore, Headers, Body, Done, Invalid };
    struct Step {
        Stop stop = Stop::NeedMore;
        qsizetype consumed = 0;
        QByteArray body;  // with Body: the bytes of the body in what was consumed
        int status = 0;   // with Invalid: 400, 414, 431 or 501
    };

    HttpParser();
    ~HttpParser();
    HttpParser(const HttpParser &) = delete;
    HttpParser &operator=(const HttpParser &) = delete;

    Step feed(QByteArrayView data);
    // The request whose headers were reported; valid until the next request begins.
    const HttpRequest &request() const { return request_; }
    // Between requests: no byte of the next one has been consumed.
    bool idle() const { return idle_; }

private:
    friend struct HttpParserCallbacks;
    bool takeHeaderByte(qsizetype bytes);

    std::unique_ptr<http_parser> parser_;
    HttpRequest request_;
    QByteArray field_;
    QByteArray value_;
    bool inValue_ = false;
    qsizetype headerBytes_ = 0;
    int refusal_ = 0;
    QByteArray body_;
    bool headersDone_ = false;
    bool messageDone_ = false;
    bool idle_ = true;
};
