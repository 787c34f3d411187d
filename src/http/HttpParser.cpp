// SPDX-License-Identifier: Apache-2.0
// Request framing over the http-parser library, with the bounds a hostile client must meet.
#include "HttpParser.h"

#include <http_parser.h>

QByteArray HttpRequest::header(QByteArrayView name) const
{
    QByteArray found;
    for (const auto &[field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            found = value;
    }
    return found;
}

// The library's callbacks, each a step of one parse; a non-zero return stops it with an error.
struct HttpParserCallbacks {
    static HttpParser &of(http_parser *p) { return *static_cast<HttpParser *>(p->data); }

    static int messageBegin(http_parser *p)
    {
        HttpParser &self = of(p);
        self.request_ = {};
        self.field_.clear();
        self.value_.clear();
        self.inValue_ = false;
        self.headerBytes_ = 0;
        self.headersDone_ = false;
        self.messageDone_ = false;
        self.idle_ = false;
        return 0;
    }

    static int url(http_parser *p, const char *at, size_t length)
    {
        HttpParser &self = of(p);
        if (self.request_.target.size() + qsizetype(length) > HttpParser::MaxTargetBytes) {
            self.refusal_ = 414;
            return 1;
        }
        self.request_.target.append(at, qsizetype(length));
        return 0;
    }

    static void endHeader(HttpParser &self)
    {
        if (!self.inValue_)
            return;
        self.request_.headers.append({self.field_, self.value_.trimmed()});
        self.field_.clear();
        self.value_.clear();
        self.inValue_ = false;
    }

    static int headerField(http_parser *p, const char *at, size_t length)
    {
        HttpParser &self = of(p);
        endHeader(self);
        if (self.field_.isEmpty() && self.request_.headers.size() >= HttpParser::MaxHeaders) {
            self.refusal_ = 431;
            return 1;
        }
        if (!self.takeHeaderByte(qsizetype(length)))
            return 1;
        self.field_.append(at, qsizetype(length));
        return 0;
    }

    static int headerValue(http_parser *p, const char *at, size_t length)
    {
        HttpParser &self = of(p);
        if (!self.takeHeaderByte(qsizetype(length)))
            return 1;
        self.inValue_ = true;
        self.value_.append(at, qsizetype(length));
        return 0;
    }

    static int headersComplete(http_parser *p)
    {
        HttpParser &self = of(p);
        endHeader(self);
        if (p->upgrade) {
            self.refusal_ = 501;  // nothing here speaks another protocol on this connection
            return -1;
        }
        HttpRequest &request = self.request_;
        request.method = http_method_str(http_method(p->method));
        request.chunked = (p->flags & F_CHUNKED) != 0;
        if (!request.header("Content-Length").isNull())
            request.contentLength = p->content_length;
        request.keepAlive = http_should_keep_alive(p) != 0;
        self.headersDone_ = true;
        http_parser_pause(p, 1);
        return 0;
    }

    static int body(http_parser *p, const char *at, size_t length)
    {
        of(p).body_.append(at, qsizetype(length));
        return 0;
    }

    static int messageComplete(http_parser *p)
    {
        HttpParser &self = of(p);
        self.messageDone_ = true;
        self.idle_ = true;
        http_parser_pause(p, 1);
        return 0;
    }

    static const http_parser_settings &settings()
    {
        static const http_parser_settings table = [] {
            http_parser_settings s;
            http_parser_settings_init(&s);
            s.on_message_begin = messageBegin;
            s.on_url = url;
            s.on_header_field = headerField;
            s.on_header_value = headerValue;
            s.on_headers_complete = headersComplete;
            s.on_body = body;
            s.on_message_complete = messageComplete;
            return s;
        }();
        return table;
    }
};

HttpParser::HttpParser() : parser_(std::make_unique<http_parser>())
{
    http_parser_init(parser_.get(), HTTP_REQUEST);
    parser_->data = this;
}

HttpParser::~HttpParser() = default;

bool HttpParser::takeHeaderByte(qsizetype bytes)
{
    headerBytes_ += bytes;
    if (headerBytes_ <= MaxHeaderBytes)
        return true;
    refusal_ = 431;
    return false;
}

HttpParser::Step HttpParser::feed(QByteArrayView data)
{
    Step step;
    if (refusal_ != 0) {
        step.stop = Stop::Invalid;
        step.status = refusal_;
        return step;
    }
    headersDone_ = false;
    messageDone_ = false;
    body_.clear();
    http_parser_pause(parser_.get(), 0);
    step.consumed = qsizetype(http_parser_execute(parser_.get(), &HttpParserCallbacks::settings(),
                                                  data.data(), size_t(data.size())));
    step.body = std::move(body_);
    body_ = {};
    const auto error = http_errno(parser_->http_errno);
    if (error != HPE_OK && error != HPE_PAUSED) {
        if (refusal_ == 0)
            refusal_ = error == HPE_INVALID_METHOD ? 501 : 400;
        step.stop = Stop::Invalid;
        step.status = refusal_;
        return step;
    }
    if (messageDone_)
        step.stop = Stop::Done;
    else if (headersDone_)
        step.stop = Stop::Headers;
    else if (!step.body.isEmpty())
        step.stop = Stop::Body;
    return step;
}
