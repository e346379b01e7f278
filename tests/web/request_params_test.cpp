// Request parameters, their JSON body, and the links with query items and the theme.
#include "WebExecuterFixture.h"
#include "web/RequestParams.h"
#include "web/UrlQuery.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace webtest;

// Checks how request parameters become a JSON body and how links gain query items. The device code
// is stored before the executer is built, so the subdomain parameter comes from a known code.
class RequestParamsTest : public WebExecuterFixture {
 protected:
    void SetUp() override {
        WebExecuterFixture::SetUp();
        settings->setDeviceCode("abcdef0123");
        makeExecuter();
    }
};

// The token comes from the constructor and the other five members from addClientInfo().
TEST_F(RequestParamsTest, TokenAndClientInfoMakeSixSortedStringPairs) {
    const std::string json = RequestParams("tok").addClientInfo(*executer).toJson();
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // QJsonObject hands out its keys sorted whatever the text held, so this line checks the exact
    // set of names.
    EXPECT_EQ(object.keys(), (QStringList{"build", "device_id", "lang", "platform", "subdomain", "token"}));
    EXPECT_EQ(object["platform"].toString(), "win");
    EXPECT_EQ(object["build"].toString(), "4.1.24");
    EXPECT_EQ(object["lang"].toString(), "en");
    EXPECT_EQ(object["subdomain"].toString().toStdString(), executer->lookupLabel());
    EXPECT_EQ(object["token"].toString(), "tok");
    // Qt's indented form: one member per line, four blanks, a final line break.
    EXPECT_EQ(json.substr(0, 6), "{\n    ");
    EXPECT_EQ(json.back(), '\n');
    EXPECT_EQ(RequestParams().toJson(), "{\n}\n");
}

// A name that is already set keeps its value: "xx" survives addClientInfo(), which would give
// "en", and the second setEmail() has no effect.
TEST_F(RequestParamsTest, FirstValueStaysAndValuesAreEscaped) {
    RequestParams params;
    params.set("lang", "xx").addClientInfo(*executer).setEmail("a@b.test").setEmail("c@d.test").set("pw", "q\"uo\\te");
    const std::string json = params.toJson();
    EXPECT_NE(json.find("\"lang\": \"xx\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"email\": \"a@b.test\""), std::string::npos) << json;
    EXPECT_NE(json.find(R"("pw": "q\"uo\\te")"), std::string::npos) << json;
    // Without a token given to the constructor the member is left out altogether, not sent empty.
    EXPECT_EQ(params.values().count("token"), 0u);
}

TEST_F(RequestParamsTest, QueryItemsGoBeforeTheFragmentAndFollowTheTheme) {
    EXPECT_EQ(appendQueryItem("https://site.test/pay?a=1", "b", "2"), "https://site.test/pay?a=1&b=2");
    EXPECT_EQ(appendQueryItem("https://site.test/pay?a=1#top", "b", "2"), "https://site.test/pay?a=1&b=2#top");
    // An item of the same name is not replaced, so the link ends up with both b=1 and b=2.
    EXPECT_EQ(appendQueryItem("https://site.test/pay?b=1", "b", "2"), "https://site.test/pay?b=1&b=2");

    const std::string url = "https://site.test/pay";
    // Index 1 adds the light theme and 2 the dark one. For 0, and for 5 as an index outside the
    // known ones, the link stays as it was.
    for (const auto& [index, expected] : std::vector<std::pair<int, std::string>>{
             {0, url}, {1, url + "?theme=light"}, {2, url + "?theme=dark"}, {5, url}}) {
        settings->setThemeIndex(index);
        EXPECT_EQ(appendThemeQuery(url, settings->themeIndex()), expected) << index;
    }
}

}  // namespace
