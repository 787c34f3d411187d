// SPDX-License-Identifier: Apache-2.0
// The rows clients send to learn about the server before they upload: FEAT, OPTS, ALLO and MLST.
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "Replies.h"

#include <QFile>

namespace {
// "type*;modify*;size;unique;": every fact, the chosen ones starred.
QByteArray factList(quint8 chosen)
{
    QByteArray list;
    for (const auto &[bit, text] : Listing::FactNames)
        list += QByteArray(text) + (chosen & bit ? "*;" : ";");
    return list;
}

enum class FeatureOn { Always, WithPassive, WithTls };

// What FEAT lists, one row per feature, in alphabetical order.
struct Feature {
    const char *line;  // as sent, with its leading blank
    FeatureOn on;
};
const Feature features[] = {
    {" AUTH TLS", FeatureOn::WithTls}, {" EPRT", FeatureOn::Always},
    {" EPSV", FeatureOn::WithPassive}, {" HASH SHA-256*", FeatureOn::Always},
    {" MLST", FeatureOn::Always},
    {" PBSZ", FeatureOn::WithTls},
    {" PROT", FeatureOn::WithTls},
    {" REST STREAM", FeatureOn::Always},
    {" SIZE", FeatureOn::Always},
    {" UTF8", FeatureOn::Always},
};
}  // namespace

void CommandInterpreter::feat(QByteArrayView)
{
    reply(Replies::FeaturesBegin);
    for (const Feature &feature : features) {
        const bool on = feature.on == FeatureOn::Always ||
                        (feature.on == FeatureOn::WithPassive && effects_.passiveAllowed()) ||
                        (feature.on == FeatureOn::WithTls && tls_ != TlsMode::Off);
        if (!on)
            continue;
        // Every fact MLST knows, the ones it gives now marked.
        if (feature.line == std::string_view(" MLST"))
            reply(QByteArray(feature.line) + ' ' + factList(facts_));
        else
            reply(feature.line);
    }
    reply(Replies::FeaturesEnd);
}

void CommandInterpreter::opts(QByteArrayView line)
{
    const QByteArray option = CommandParsing::argument(line).toByteArray().trimmed();
    const qsizetype blank = option.indexOf(' ');
    const QByteArray name = (blank < 0 ? option : option.left(blank)).toUpper();
    if (name == "MLST") {
        // The facts the client names and MLST knows, in its order; the rest are passed over.
        quint8 chosen = 0;
        QByteArray named;
        for (const QByteArray &fact : option.mid(name.size()).trimmed().split(';')) {
            for (const auto &[bit, text] : Listing::FactNames) {
                if (fact.compare(text, Qt::CaseInsensitive) == 0 && !(chosen & bit)) {
                    chosen |= bit;
                    named += QByteArray(text) + ';';
                }
            }
        }
        facts_ = chosen;
        reply(Replies::mlstOptions(named));
        return;
    }
    if (name == "HASH") {
        const QByteArray algorithm = option.mid(name.size()).simplified().toUpper();
        reply(algorithm.isEmpty() || algorithm == "SHA-256" ? Replies::HashSelected
                                                             : Replies::UnknownHashAlgorithm);
        return;
    }
    // Names and paths are UTF-8 whatever the client asks; saying so is all there is to do.
    reply(option.toUpper() == "UTF8 ON" ? Replies::AlwaysUtf8 : Replies::OptionNotUnderstood);
}

void CommandInterpreter::allo(QByteArrayView)
{
    reply(Replies::NoAllocation);
}

// Clients that make a tree ask whether each folder is there before they create it. Only folders
// are shown, and the client's own files when the operator lets it see them; any other file
// answers as if it were not there.
void CommandInterpreter::mlst(QByteArrayView line)
{
    const QString name = CommandParsing::parsafilename(line);
    const auto target = namedFolder(name);
    const auto facts =
        target ? folderFacts(QFile::encodeName(folders_.hostPath(*target))) : std::nullopt;
    if (!facts) {
        QString filePath;
        if (const auto file = ownFile(name, filePath)) {
            const QByteArray path = filePath.toUtf8();
            reply(Replies::listingBegin(path));
            reply(Replies::listingFact(Listing::fileFacts(file->facts, facts_), path));
            reply(Replies::ListingEnd);
            return;
        }
        reply(Replies::NoSuchFolder);
        return;
    }
    const QByteArray path = ClientPath::display(*target).toUtf8();
    reply(Replies::listingBegin(path));
    reply(Replies::listingFact(Listing::facts(*facts, facts_), path));
    reply(Replies::ListingEnd);
}
