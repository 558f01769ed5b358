/*
 * Checks the transfer protocol as plain functions, with bodies, query strings and header values
 * built and parsed in memory and no socket involved. What the writers produce is compared byte for
 * byte, so member order, spacing and escaping are part of what must stay stable. The readers are
 * driven mostly by tables that pair an input with its expected outcome, and a refusal shows up as
 * nullopt, an ErrorAnswer or an ApprovalAnswer value. Some tests feed a writer's output straight
 * into the matching reader, so the two sides have to change together. The tests share no state and
 * can run in any order.
 */
#include "core/protocol/transfer_protocol.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using namespace quorvel::protocol;

namespace {

TEST(FileMetaJson, WritesMembersInOrderAndRelOnlyWhenPresent)
{
    // With rel unset the member is left out altogether instead of being written as null.
    FileMeta file{u"0a1b2c3d4e5f"_s, u"отчёт.pdf"_s, 1234, u"application/pdf"_s, std::nullopt};
    EXPECT_EQ(toJsonBytes(fileMetaToJson(file)),
              R"({"id":"0a1b2c3d4e5f","name":"отчёт.pdf","size":1234,"mime":"application/pdf"})");
    file.rel = u"Docs/отчёт.pdf"_s;
    EXPECT_EQ(toJsonBytes(fileMetaToJson(file)),
              R"({"id":"0a1b2c3d4e5f","name":"отчёт.pdf","size":1234,"mime":"application/pdf","rel":"Docs/отчёт.pdf"})");
    // The round trip runs while rel is set, so the optional member has to survive it too.
    EXPECT_EQ(fileMetaFromJson(fileMetaToJson(file)), file);
}

TEST(FileMetaJson, ReadsLenientlyWhereAllowedAndStrictlyElsewhere)
{
    // Expected when mime is missing or null. An empty mime string is kept empty, as the third row
    // shows.
    const QString octet = u"application/octet-stream"_s;
    // Sizes are cut toward zero before the sign is judged: 12.9 reads as 12 and -0.5 as 0, while
    // -1 is refused. 9223372036854775808 is one more than a signed 64-bit integer holds, so it is
    // refused, not wrapped. A rel is trimmed, and one that is blank after trimming counts as
    // absent.
    const std::vector<std::pair<QByteArray, std::optional<FileMeta>>> cases = {
        {R"({"id":"a","name":"n","size":12.9})", FileMeta{u"a"_s, u"n"_s, 12, octet, std::nullopt}},
        {R"({"id":"a","name":"n","size":0,"mime":null,"rel":"  "})", FileMeta{u"a"_s, u"n"_s, 0, octet, std::nullopt}},
        {R"({"id":"a","name":"n","size":3,"mime":"","rel":" D/n "})", FileMeta{u"a"_s, u"n"_s, 3, u""_s, u"D/n"_s}},
        {R"({"id":"a","name":"n","size":-0.5})", FileMeta{u"a"_s, u"n"_s, 0, octet, std::nullopt}},
        {R"({"id":"a","name":"n","size":"12"})", std::nullopt},
        {R"({"id":"a","name":"n"})", std::nullopt},
        {R"({"id":"a","name":"n","size":-1})", std::nullopt},
        {R"({"id":"a","name":"n","size":1e300})", std::nullopt},
        {R"({"id":"a","name":"n","size":9223372036854775808})", std::nullopt},
        {R"({"id":1,"name":"n","size":1})", std::nullopt},
        {R"({"id":"a","name":null,"size":1})", std::nullopt},
        {R"({"id":"a","name":"n","size":1,"mime":5})", std::nullopt},
        {R"({"id":"a","name":"n","size":1,"rel":[]})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    // The result of parseJson is dereferenced unchecked, so a new row must hold valid JSON. The
    // last row does: a bare string parses, but is no object.
    for (const auto &[json, expected] : cases)
        EXPECT_EQ(fileMetaFromJson(*parseJson(json)), expected) << json.toStdString();
}

TEST(TransferRequest, BodyListsTheSessionTheSenderAndTheFiles)
{
    const QList<FileMeta> files = {FileMeta{u"f1"_s, u"a.txt"_s, 5, u"text/plain"_s, u"D/a.txt"_s}};
    EXPECT_EQ(transferRequestBody(u"s1"_s, u"me"_s, u"Мой ПК"_s, files),
              R"({"sessionId":"s1","from":{"id":"me","name":"Мой ПК"},"files":[{"id":"f1","name":"a.txt","size":5,"mime":"text/plain","rel":"D/a.txt"}]})");
}

TEST(TransferRequest, ReceiverReadsAValidRequest)
{
    const auto parsed = parseTransferRequest(transferRequestBody(
        u"s1"_s, u"me"_s, u"Мой ПК"_s, {FileMeta{u"f1"_s, u"a.txt"_s, 5, u"text/plain"_s, std::nullopt}}));
    // Fatal on purpose: std::get on the wrong alternative would throw instead of reporting a
    // readable failure.
    ASSERT_TRUE(std::holds_alternative<IncomingTransferSession>(parsed));
    const auto &session = std::get<IncomingTransferSession>(parsed);
    EXPECT_EQ(session.sessionId, u"s1"_s);
    EXPECT_EQ(session.peerId, u"me"_s);
    EXPECT_EQ(session.peerName, u"Мой ПК"_s);
    ASSERT_EQ(session.files.size(), 1);
    EXPECT_EQ(session.files.first().name, u"a.txt"_s);

    // An empty "from" is enough for a request to be read: the id and the name each get a fallback,
    // and a file without mime gets the octet-stream default.
    const auto anonymous = parseTransferRequest(R"({"sessionId":"s","from":{},"files":[{"id":"a","name":"n","size":1}]})");
    ASSERT_TRUE(std::holds_alternative<IncomingTransferSession>(anonymous));
    EXPECT_EQ(std::get<IncomingTransferSession>(anonymous).peerId, u"unknown"_s);
    EXPECT_EQ(std::get<IncomingTransferSession>(anonymous).peerName, u"Неизвестное устройство"_s);
    EXPECT_EQ(std::get<IncomingTransferSession>(anonymous).files.first().mime, u"application/octet-stream"_s);
}

TEST(TransferRequest, ReceiverRejectsBadRequestsWithTheirAnswers)
{
    // A valid entry, so that a row using it can fail only for the member under test.
    const QByteArray file = R"({"id":"a","name":"n","size":1})";
    // Absent members, empty or null lists and unusable file entries give 400. A member that is
    // there with the wrong JSON type, such as a numeric sessionId, a string as "from" or an object
    // as "files", gives 500.
    const std::vector<std::pair<QByteArray, int>> cases = {
        {"not json", 400},
        {"[1]", 400},
        {R"({"sessionId":"s","from":{},"files":[]})", 400},
        {R"({"from":{},"files":[)" + file + "]}", 400},
        {R"({"sessionId":"s","files":[)" + file + "]}", 400},
        {R"({"sessionId":"s","from":{},"files":null})", 400},
        {R"({"sessionId":"s","from":{},"files":["x"]})", 400},
        {R"({"sessionId":"s","from":{},"files":[{"id":"a","name":"n","size":"1"}]})", 400},
        {R"({"sessionId":5,"from":{},"files":[)" + file + "]}", 500},
        {R"({"sessionId":"s","from":"me","files":[)" + file + "]}", 500},
        {R"({"sessionId":"s","from":{},"files":{}})", 500},
        {R"({"sessionId":"s","from":{"id":5},"files":[)" + file + "]}", 500},
        {R"({"sessionId":"s","from":{"name":true},"files":[)" + file + "]}", 500},
    };
    for (const auto &[body, status] : cases) {
        const auto parsed = parseTransferRequest(body);
        ASSERT_TRUE(std::holds_alternative<ErrorAnswer>(parsed)) << body.toStdString();
        EXPECT_EQ(std::get<ErrorAnswer>(parsed).status, status) << body.toStdString();
        EXPECT_FALSE(std::get<ErrorAnswer>(parsed).error.isEmpty());
    }
    EXPECT_EQ(std::get<ErrorAnswer>(parseTransferRequest("not json")).error, u"bad json"_s);
    // Rows are picked by position: 2 is the empty file list and 6 the list holding a string. A row
    // inserted above them shifts both.
    EXPECT_EQ(std::get<ErrorAnswer>(parseTransferRequest(std::get<0>(cases[2]))).error, u"bad request"_s);
    EXPECT_EQ(std::get<ErrorAnswer>(parseTransferRequest(std::get<0>(cases[6]))).error, u"bad files"_s);

    // A list longer than any sender makes is refused before its files are read.
    const auto listing = [](qsizetype count) {
        // Ids run from 0 to count - 1, so the entries are valid and distinct and the length of the
        // list is all that varies.
        QByteArrayList files;
        for (qsizetype i = 0; i < count; ++i)
            files.append(R"({"id":")" + QByteArray::number(i) + R"(","name":"n","size":1})");
        return R"({"sessionId":"s","from":{},"files":[)" + files.join(',') + "]}";
    };
    // The limit itself is still accepted. One file more gives 413, which sets it apart from the
    // 400 of a malformed request.
    EXPECT_TRUE(std::holds_alternative<quorvel::IncomingTransferSession>(parseTransferRequest(listing(maxFilesPerRequest))));
    EXPECT_EQ(std::get<ErrorAnswer>(parseTransferRequest(listing(maxFilesPerRequest + 1))),
              (ErrorAnswer{413, u"too many files"_s}));
}

TEST(Answers, AreByteExact)
{
    EXPECT_EQ(infoAnswer(u"id1"_s, u"Офис"_s, u"windows"_s),
              R"({"id":"id1","name":"Офис","version":"1","app":"Quorvel Send","os":"windows"})");
    // The reason member is written in both cases, as null when the transfer is accepted.
    EXPECT_EQ(decisionAnswer(true), R"({"accepted":true,"reason":null})");
    EXPECT_EQ(decisionAnswer(false), R"({"accepted":false,"reason":"declined"})");
    EXPECT_EQ(uploadSavedAnswer(u"a (1).txt"_s), R"({"ok":true,"saved":"a (1).txt"})");
    EXPECT_EQ(errorAnswerBody(u"duplicate upload"_s), R"({"error":"duplicate upload"})");
}

TEST(Answers, SenderReadsApprovalsAndErrors)
{
    // Only the JSON value true counts as consent: the string "true" and the number 1 both read as
    // declined. A body that is JSON but no object is told apart from one that is not JSON at all.
    const std::vector<std::pair<QByteArray, ApprovalAnswer>> approvals = {
        {R"({"accepted":true,"reason":null})", ApprovalAnswer::accepted},
        {R"({"accepted":false,"reason":"declined"})", ApprovalAnswer::declined},
        {R"({"accepted":"true"})", ApprovalAnswer::declined},
        {R"({"accepted":1})", ApprovalAnswer::declined},
        {R"([true])", ApprovalAnswer::notAnObject},
        {R"(<html>)", ApprovalAnswer::notJson},
    };
    for (const auto &[body, answer] : approvals)
        EXPECT_EQ(readApprovalAnswer(body), answer) << body.toStdString();

    // The text is returned only if error is a string. A number or an HTML page gives nullopt, so
    // the caller needs wording of its own for those.
    EXPECT_EQ(extractError(R"({"error":"duplicate upload"})"), u"duplicate upload"_s);
    EXPECT_EQ(extractError(R"({"error":409})"), std::nullopt);
    EXPECT_EQ(extractError("<html>Bad gateway</html>"), std::nullopt);
}

TEST(Wire, DeviceNameIsPercentEncodedAsAUriComponent)
{
    // Letters outside ASCII are encoded per UTF-8 byte, so the first one becomes %D0%9E. A space
    // becomes %20, not a plus, and the slash is escaped, while ( ) ! ~ * ' . _ and - stay as they
    // are.
    EXPECT_EQ(encodeUriComponent(u"Офис-PC (2)!~*'._ a/b"_s),
              "%D0%9E%D1%84%D0%B8%D1%81-PC%20(2)!~*'._%20a%2Fb");
}

TEST(Wire, UploadQueryRoundTripsAndReportsMissingParameters)
{
    const QByteArray query = uploadQuery(u"s 1&x=y"_s, u"ф/2"_s);
    // The & and = inside a value are escaped, otherwise "s 1&x=y" would be split into a second
    // parameter.
    EXPECT_EQ(query, "session=s%201%26x%3Dy&file=%D1%84%2F2");
    const UploadQuery parsed = parseUploadQuery(query);
    EXPECT_EQ(parsed.session, u"s 1&x=y"_s);
    EXPECT_EQ(parsed.file, u"ф/2"_s);

    // The reader also takes form style, where a plus means a space, and it does not depend on
    // parameter order. Of a repeated parameter the last one wins, here 2.
    const UploadQuery formStyle = parseUploadQuery("file=a+b&session=1&session=2");
    EXPECT_EQ(formStyle.file, u"a b"_s);
    EXPECT_EQ(formStyle.session, u"2"_s);
    // A missing parameter is nullopt, while a name without "=" is present with an empty value.
    // Callers can tell the two apart.
    EXPECT_EQ(parseUploadQuery("file=x").session, std::nullopt);
    EXPECT_EQ(parseUploadQuery("session").session, u""_s);
}

TEST(Wire, ContentTypeIsTheMimeOnlyWhenItIsAMediaType)
{
    // Whatever is not type/subtype with complete parameters falls back to octet-stream. The row
    // with a line break matters most: copied as it is, it would end the header line and start
    // another. A parameter without a value and non-ASCII names are turned down as well.
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {u"image/jpeg"_s, "image/jpeg"},
        {u"text/plain; charset=utf-8"_s, "text/plain; charset=utf-8"},
        {u"text/plain;name=\"a b\""_s, "text/plain;name=\"a b\""},
        {u""_s, "application/octet-stream"},
        {u"image"_s, "application/octet-stream"},
        {u"image/"_s, "application/octet-stream"},
        {u"text/plain\r\nX-Injected: 1"_s, "application/octet-stream"},
        {u"text/plain; charset"_s, "application/octet-stream"},
        {u"тип/вид"_s, "application/octet-stream"},
    };
    for (const auto &[mime, contentType] : cases)
        EXPECT_EQ(contentTypeFor(mime), contentType) << mime.toStdString();
}

} // namespace
