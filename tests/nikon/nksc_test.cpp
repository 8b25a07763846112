// The rating packet rewrite, the NKSC container and its safe store, and the
// NineEdits merge.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/file_ops.h"
#include "nikon/base64.h"
#include "nikon/nine_edits.h"
#include "nikon/nksc_file.h"
#include "nikon/nksc_packet.h"
#include "support/temp_dir.h"

namespace quorvel::nikon {
namespace {

using quorvel::testing::TempDir;

const std::string kXmp = "http://ns.adobe.com/xap/1.0/";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Wraps a Description in the smallest packet around it. The text is pasted in unescaped, so it
// must be well-formed XML; it may use the rdf prefix, which is declared here.
std::string packet_with(const std::string& description) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + kRdf + "\">" + description +
         "</rdf:RDF></x:xmpmeta>";
}

TEST(NkscPacket, TheEmptyPacketGetsOnlyWhatIsSet) {
  EXPECT_EQ(empty_nksc_packet().size(), 226u);
  // A rating of 0 without a label writes a single property. The label, the urgency and the xmp
  // rating are left out, and so are the namespace declarations they would need.
  auto unrated = set_nksc_rating_label(empty_nksc_packet(), nksc_rating_label(0, std::nullopt));
  ASSERT_TRUE(unrated.ok()) << unrated.error();
  EXPECT_NE(unrated->find("<rdf:Description rdf:about=\"\" xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0/\">"
                          "<MicrosoftPhoto:Rating>0</MicrosoftPhoto:Rating></rdf:Description>"),
            std::string::npos)
      << *unrated;
  EXPECT_EQ(unrated->find("photoshop"), std::string::npos);

  // One rating and one colour become four properties: red gives urgency 1 and the label Red, and 3
  // stars are written as 3 for xmp and as 50 on the MicrosoftPhoto scale.
  auto marked = set_nksc_rating_label(empty_nksc_packet(), nksc_rating_label(3, "red"));
  ASSERT_TRUE(marked.ok());
  EXPECT_NE(marked->find("<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
                         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/"
                         "photo/1.0/\"><photoshop:Urgency>1</photoshop:Urgency><xmp:Label>Red</xmp:Label><xmp:Rating>3"
                         "</xmp:Rating><MicrosoftPhoto:Rating>50</MicrosoftPhoto:Rating></rdf:Description>"),
            std::string::npos)
      << *marked;
  // Rewriting with the same marks changes nothing.
  EXPECT_EQ(set_nksc_rating_label(*marked, nksc_rating_label(3, "red")).value(), *marked);
  // An unknown colour yields no label name instead of an error.
  EXPECT_FALSE(nksc_rating_label(2, "orange").label_name);
}

TEST(NkscPacket, PropertiesAreFoundByNamespaceAndChangedInPlace) {
  // Here the rating is an attribute on a self-closed Description that spans two lines. Setting it
  // drops the attribute, opens the tag and writes a child element; the rewritten start tag has
  // single spaces between its attributes, and the unrelated attribute survives with its
  // apostrophe.
  const std::string attribute = packet_with("<rdf:Description rdf:about=\"\"\n   xmlns:xmp=\"" + kXmp +
                                            "\" xmp:Rating=\"2\" xmp:Other=\"a'b\"/>");
  auto four = xml_locate_targets(attribute, {{kXmp, "Rating", "xmp", std::string("4")}});
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_NE(four->find("<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmp +
                       "\" xmp:Other=\"a'b\"><xmp:Rating>4</xmp:Rating></rdf:Description>"),
            std::string::npos)
      << *four;
  // No value means removal. Nothing has to go inside the Description, so the tag stays
  // self-closed.
  auto none = xml_locate_targets(attribute, {{kXmp, "Rating", "xmp", std::nullopt}});
  ASSERT_TRUE(none.ok());
  EXPECT_NE(none->find("<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmp + "\" xmp:Other=\"a'b\"/>"), std::string::npos);

  // Properties are matched by namespace address, not by prefix: b stands for the xmp namespace
  // here, so its Rating is the one to change, and the prefix b is kept.
  const std::string other_prefix = packet_with("<rdf:Description xmlns:b=\"" + kXmp + "\"><b:Rating>1</b:Rating></rdf:Description>");
  EXPECT_EQ(xml_locate_targets(other_prefix, {{kXmp, "Rating", "xmp", std::string("5")}}).value(),
            packet_with("<rdf:Description xmlns:b=\"" + kXmp + "\"><b:Rating>5</b:Rating></rdf:Description>"));

  // The wanted prefix xmp is bound to another namespace and so is xmp1, so the new declaration
  // takes the next free number, xmp2. Reusing a bound prefix would change the meaning of the names
  // that already use it.
  const std::string taken = packet_with("<rdf:Description xmlns:xmp=\"urn:other\" xmlns:xmp1=\"urn:more\"/>");
  EXPECT_NE(xml_locate_targets(taken, {{kXmp, "Rating", "xmp", std::string("5")}}).value().find("xmlns:xmp2=\"" + kXmp + "\""),
            std::string::npos);

  const std::string pretty = packet_with("<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmp +
                                         "\">\n  <xmp:Label>Red</xmp:Label>\n  <xmp:Nested><xmp:Rating>1</xmp:Rating></xmp:Nested>\n"
                                         "</rdf:Description>");
  // The removed Label leaves its place to the new Rating, so the line breaks and indentation
  // around it stay as they were. The Rating inside Nested is not a direct property of the
  // Description: it is neither changed nor counted as a duplicate.
  auto rewritten = xml_locate_targets(pretty, {{kXmp, "Label", "xmp", std::nullopt}, {kXmp, "Rating", "xmp", std::string("2")}});
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(*rewritten, packet_with("<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmp +
                                    "\">\n  <xmp:Rating>2</xmp:Rating>\n  <xmp:Nested><xmp:Rating>1</xmp:Rating></xmp:Nested>\n"
                                    "</rdf:Description>"));
}

TEST(NkscPacket, StructuralProblems) {
  // The same property appears once as an attribute and once as an element. That counts as two, and
  // even a removal is refused.
  const std::string twice = packet_with("<rdf:Description xmlns:xmp=\"" + kXmp + "\" xmp:Rating=\"1\"><xmp:Rating>2</xmp:Rating></rdf:Description>");
  EXPECT_EQ(xml_locate_targets(twice, {{kXmp, "Rating", "xmp", std::nullopt}}).error(),
            "NKSCの評価・ラベル情報に Rating が複数あります");
  // A Description counts only inside an RDF element; this one sits directly under the outer root,
  // so it is not found.
  EXPECT_EQ(xml_locate_targets("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:Description xmlns:rdf=\"" + kRdf + "\"/></x:xmpmeta>",
                               {{kXmp, "Rating", "xmp", std::nullopt}})
                .error(),
            "NKSCの評価・ラベル情報に rdf:Description がありません");
  // The text is checked even when there is no property to change, so an empty target list does not
  // let a broken document through.
  EXPECT_EQ(xml_locate_targets("<a/><b/>", {}).error(), "NKSCのXMLを解析できません: ルート要素が複数あります");
  EXPECT_EQ(xml_locate_targets("<a/>text", {}).error(), "NKSCのXMLを解析できません: ルート要素の外に文字列があります");
  EXPECT_EQ(xml_locate_targets("<a>", {}).error(), "NKSCのXMLを解析できません: 終了タグがありません");
  EXPECT_EQ(xml_locate_targets(" ", {}).error(), "NKSCのXMLを解析できません: ルート要素がありません");
}

// Builds an NKSC around the given XML, which lands inside XMLPackets as it is. That lets a test
// supply no value element, an empty one or two of them.
std::string nksc_with_value(const std::string& value_element) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + kRdf +
         "\"><rdf:Description xmlns:ast=\"http://ns.nikon.com/asteroid/1.0/\"><ast:XMLPackets rdf:parseType=\"Resource\">" +
         value_element + "</ast:XMLPackets></rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(NkscFile, ThePacketIsDecodedHoweverItIsBrokenIntoLines) {
  const std::string packet = empty_nksc_packet();
  const std::string encoded = base64_encode(packet);
  std::string broken;
  // Cuts the base64 every 10 symbols and alternates the breaks: a real newline with indentation
  // after the pieces at 0, 20, 40, and a character reference after those at 10, 30, 50. Both kinds
  // have to be skipped when decoding.
  for (std::size_t i = 0; i < encoded.size(); i += 10) broken += encoded.substr(i, 10) + (i % 20 ? "&#xA;" : "\n    ");
  for (const std::string& value : {encode_packet_lines(packet), broken}) {
    const std::string nksc = nksc_with_value("<rdf:value>" + value + "</rdf:value>");
    auto location = locate_packet(nksc);
    ASSERT_TRUE(location.ok()) << location.error();
    EXPECT_EQ(decode_packet(nksc, *location).value(), packet);
  }
  EXPECT_EQ(encode_packet_lines(""), "");
  const std::string lines = encode_packet_lines(packet);
  // Lines here are 76 symbols long and are parted by a character reference, unlike the lines of 60
  // with real newlines in the develop XML data. Empty input gives no line at all.
  EXPECT_EQ(lines.substr(76, 5), "&#xA;");

  EXPECT_EQ(locate_packet(nksc_with_value("<rdf:value>a</rdf:value><rdf:value>b</rdf:value>")).error(),
            "NKSCに評価・ラベルの格納先が複数あります");
  // A self-closed value counts as absent, with the same error as no value element at all.
  EXPECT_EQ(locate_packet(nksc_with_value("<rdf:value/>")).error(), "NKSCに評価・ラベルの格納先（XMLPackets）がありません");
  EXPECT_EQ(locate_packet(nksc_with_value("")).error(), "NKSCに評価・ラベルの格納先（XMLPackets）がありません");
  // Two symbols without their padding: the place is found, and it is the decoding that refuses
  // them.
  const std::string unpadded = nksc_with_value("<rdf:value>QQ</rdf:value>");
  EXPECT_TRUE(decode_packet(unpadded, locate_packet(unpadded).value()).error().starts_with("NKSCの評価・ラベル情報を読み込めません: "));
  // The length of 4 keeps the trailing zero byte in the string. The byte FF cannot occur in UTF-8,
  // so the text is refused before any XML is read.
  EXPECT_EQ(nksc_text_with_marks(std::string("\xFF\xFE<\0", 4), {}).error(), "NKSCがUTF-8ではありません");
}

TEST(NkscFile, ANewFileIsTheNineteenLineDocument) {
  // Passing no existing text builds the document from scratch and then applies the marks to it.
  auto text = nksc_text_with_marks(std::nullopt, nksc_rating_label(5, "blue"));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 19);
  EXPECT_EQ(text->find('\r'), std::string::npos);
  // The begin attribute holds a byte order mark, the three UTF-8 bytes EF BB BF, inside the text
  // and not at the start of the file.
  EXPECT_TRUE(text->starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta"));
  EXPECT_NE(text->find("\n      <rdf:Description rdf:about=\"core-sidear-tags/1.0\"\n            xmlns:sdc="), std::string::npos);
  auto location = locate_packet(*text);
  ASSERT_TRUE(location.ok()) << location.error();
  // The marks are not readable in the outer text; they sit in the base64 packet, which has to be
  // located and decoded first. Five stars become 99 on the MicrosoftPhoto scale.
  const std::string packet = decode_packet(*text, *location).value();
  EXPECT_NE(packet.find("<xmp:Label>Blue</xmp:Label><xmp:Rating>5</xmp:Rating><MicrosoftPhoto:Rating>99"), std::string::npos);
  // Marks applied to the file's own text again give the same text.
  EXPECT_EQ(nksc_text_with_marks(*text, nksc_rating_label(5, "blue")).value(), *text);
}

TEST(NkscFile, StoringBacksUpOnceAndRefusesAConcurrentChange) {
  TempDir dir;
  const std::string image = dir.write("shoot/a.nef", "raw");
  const std::string nksc = dir.at("shoot/NKSC_PARAM/a.nef.nksc");
  // The third argument is the content the caller last read, or none if there was no file. The
  // folder NKSC_PARAM does not exist yet and is made by the store.
  ASSERT_TRUE(store_nksc(image, nksc, std::nullopt, "first").ok());
  EXPECT_EQ(quorvel::testing::read_all(nksc), "first");
  EXPECT_FALSE(quorvel::testing::exists(dir.at("shoot/quorvel")));  // no backup of a file that was not there

  ASSERT_TRUE(store_nksc(image, nksc, std::string("first"), "first").ok());  // equal: nothing written
  EXPECT_FALSE(quorvel::testing::exists(dir.at("shoot/quorvel")));
  ASSERT_TRUE(store_nksc(image, nksc, std::string("first"), "second").ok());
  // SHA-256("first") starts a7937b64b8caa58f.
  const std::string backup = dir.at("shoot/quorvel/nksc-backups/a.nef.nksc.a7937b64b8caa58f.bak");
  EXPECT_EQ(quorvel::testing::read_all(backup), "first");
  // Puts the first content back, so the next store derives the same backup name from its hash. The
  // backup now says "kept", which shows that an existing backup is left alone.
  dir.write("shoot/NKSC_PARAM/a.nef.nksc", "first");
  dir.write("shoot/quorvel/nksc-backups/a.nef.nksc.a7937b64b8caa58f.bak", "kept");
  ASSERT_TRUE(store_nksc(image, nksc, std::string("first"), "third").ok());
  EXPECT_EQ(quorvel::testing::read_all(backup), "kept");

  // The disk holds "third" while the caller expects "stale", so somebody else wrote in between;
  // the store refuses and the file stays as it is.
  EXPECT_EQ(store_nksc(image, nksc, std::string("stale"), "fourth").error(), kNkscChanged);
  EXPECT_EQ(quorvel::testing::read_all(nksc), "third");

  // NX Studio creates the file while we write ours.
  const std::string other = dir.write("shoot/b.nef", "raw");
  const std::string other_nksc = dir.at("shoot/NKSC_PARAM/b.nef.nksc");
  // Runs at each file operation. When the store writes its temporary file, the target appears
  // under its final name; returning 0 lets the write itself go on. The check made before writing
  // is therefore not enough: the store has to look again before it puts its file in place.
  fs::ScopedFault created([&](fs::Op op, std::string_view path) {
    if (op == fs::Op::write && path == nksc_temp_path(other_nksc)) dir.write("shoot/NKSC_PARAM/b.nef.nksc", "theirs");
    return 0;
  });
  EXPECT_EQ(store_nksc(other, other_nksc, std::nullopt, "ours").error(), kNkscChanged);
  EXPECT_EQ(quorvel::testing::read_all(other_nksc), "theirs");
  // A refused store also removes its temporary file.
  EXPECT_FALSE(quorvel::testing::exists(nksc_temp_path(other_nksc)));
}

// A user who keeps an NKSC file private (0600) or shares it with a group keeps
// it so: the rewritten file, and the backup of its previous content, take the
// permission bits and owner of the file they stand for.
TEST(NkscFile, ARewrittenFileAndItsBackupKeepTheModeAndOwner) {
  struct Case {
    unsigned mode;
    uid_t owner;
    gid_t group;
  };
  // The three cases cover a private file, one with a foreign owner and group, and one writable by
  // its group. Giving a file to another owner needs root rights, so the chown below fails the test
  // for an ordinary user.
  for (const Case& c : {Case{0600, 0, 0}, Case{0640, 1234, 4321}, Case{0664, 0, 4321}}) {
    TempDir dir;
    const std::string image = dir.write("a.nef", "raw");
    const std::string nksc = dir.write("NKSC_PARAM/a.nef.nksc", "before");
    // Set by chmod after the file is created, since the umask applies at creation and could take
    // away bits such as the group write of 0664.
    ASSERT_EQ(::chmod(nksc.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(nksc.c_str(), c.owner, c.group), 0);
    ASSERT_TRUE(store_nksc(image, nksc, std::string("before"), "after").ok());
    EXPECT_EQ(quorvel::testing::read_all(nksc), "after");
    // SHA-256("before") starts 6db7d803e74f1ffa.
    const std::string backup = dir.at("quorvel/nksc-backups/a.nef.nksc.6db7d803e74f1ffa.bak");
    for (const std::string& path : {nksc, backup}) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      // The mask 07777 drops the file type, which st_mode carries along with the permission bits.
      EXPECT_EQ(st.st_mode & 07777, c.mode) << path;
      EXPECT_EQ(st.st_uid, c.owner) << path;
      EXPECT_EQ(st.st_gid, c.group) << path;
    }
  }
}

// A record with nothing but Nikon settings. The callers fill them by position, beginning with
// exposure, white balance and picture control, so a change in the order of those fields would
// quietly alter the tests.
records::Sidecar with_nikon(records::NikonDevelop nikon) {
  records::Sidecar s;
  s.develop.nikon = nikon;
  return s;
}

const std::string& new_nksc() {
  // Built once and shared by the tests, which is why a test that edits the text takes a copy
  // first.
  static const std::string text = nksc_text_with_marks(std::nullopt, {}).value();
  return text;
}

// The develop XML of a merged NKSC text.
std::string nine_edits_of(const std::string& nksc) {
  const std::size_t start = nksc.find("<nine:NineEdits>");
  const std::size_t end = nksc.find("</nine:NineEdits>");
  if (start == std::string::npos || end == std::string::npos) return "";
  // The start tag is 16 characters long, so the content begins at start + 16. The develop XML is
  // stored there as escaped text and is decoded before it is searched. The tag is matched without
  // attributes; if it is not found, the result is an empty string.
  return xml::decode_references(nksc.substr(start + 16, end - start - 16)).value();
}

TEST(NineEdits, NothingToWriteLeavesTheTextAndWarns) {
  records::Sidecar record;
  record.selection_status = "picked";
  record.develop.contrast = 10;
  // A pick flag and an ordinary contrast setting have no counterpart in NX Studio. The merge still
  // succeeds, hands back the text byte for byte and names in its warnings what was left out.
  auto merged = nksc_merge_nine_edits(new_nksc(), record, std::nullopt, std::nullopt);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->nksc, new_nksc());
  EXPECT_EQ(merged->warnings, (std::vector<std::string>{"通常画像向けの現像設定（Nikon RAWの現像値とは別のため変換しません）",
                                                        "採用・除外（NX Studioに対応する項目がありません）"}));
}

TEST(NineEdits, NikonSettingsBecomeFiltersAndProperties) {
  // The new file has no develop XML yet, so this merge creates the NineEdits property, the filters
  // in it and the properties beside it.
  auto merged = nksc_merge_nine_edits(new_nksc(), with_nikon({0.7f, 513, 2, 4, 1}), std::nullopt, std::nullopt);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_TRUE(merged->warnings.empty());
  const std::string xml = nine_edits_of(merged->nksc);
  ASSERT_TRUE(xml.starts_with("<userData>")) << merged->nksc;
  for (const char* expected :
       {"<ApplyGain>true</ApplyGain><Gain>0.7</Gain>", "<ApplyActiveDLightingFilter>true</ApplyActiveDLightingFilter>"
        "<ActiveDLightingFilter>0</ActiveDLightingFilter>",
        "<filter id=\"nikon::WhiteBalance\"><active>true</active><parameters><integer name=\"version\">9</integer>",
        "<integer name=\"NoiseReduction.slIntensity3\">1</integer>",
        "<data id=\"app:CNkvEditNoiseReduction:ColorIntensity1\">1</data>",
        "<data id=\"app:CNkvEditActiveDLighting:State\">2</data>", "<PictureControl>2</PictureControl>",
        "<filter id=\"nikon::NXHistory\">"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected;
  }
  for (const char* property : {"<nine:about>nine-tags</nine:about>", "<nine:version>2.0.0</nine:version>",
                               "<nine:Trim>/////////////////////w==</nine:Trim>", "xmlns:nine=\"http://ns.nikon.com/nine/1.0/\""})
    EXPECT_NE(merged->nksc.find(property), std::string::npos) << property;

  // Merging again into the result changes nothing.
  auto again = nksc_merge_nine_edits(merged->nksc, with_nikon({0.7f, 513, 2, 4, 1}), std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->nksc, merged->nksc);

  // Without Nikon settings the existing filters go back to as shot.
  auto as_shot = nksc_merge_nine_edits(merged->nksc, records::Sidecar{}, std::nullopt, std::nullopt);
  // A record without Nikon settings is not the same as leaving the text alone: the white balance
  // and Picture Control filters written before are taken out again.
  ASSERT_TRUE(as_shot.ok());
  EXPECT_EQ(nine_edits_of(as_shot->nksc).find("nikon::WhiteBalance"), std::string::npos);
  EXPECT_EQ(nine_edits_of(as_shot->nksc).find("nikon::PictureControl"), std::string::npos);
}

TEST(NineEdits, WhiteBalanceBlocksAndWarnings) {
  const std::string shade = white_balance_block(513, 8000, std::nullopt);
  ASSERT_EQ(shade.size(), 57u);
  std::uint32_t temperature = 0, mode = 0;
  // Copied out with memcpy, because the block is a char buffer and casting its address to an
  // integer pointer would not be valid. The value is read in the byte order of the machine.
  std::memcpy(&temperature, shade.data() + 24, 4);
  std::memcpy(&mode, shade.data() + 16, 4);
  EXPECT_EQ(temperature, 8000u);
  EXPECT_EQ(mode, 3u);
  // The last 16 of the 57 bytes, from 41 on, are zero in a block built without an automatic
  // result.
  EXPECT_EQ(shade.substr(41), std::string(16, '\0'));
  // 57 bytes are 19 groups of three and make 76 symbols without padding.
  EXPECT_EQ(base64_encode(shade).size(), 76u);

  // A temperature of 0 or 50001 and a tint of 12.5 are out of range. NaN needs its own case: every
  // comparison with it is false, so a check that merely asks whether the value is too low or too
  // high would let it pass.
  for (AutoWhiteBalance bad : {AutoWhiteBalance{0, 0}, AutoWhiteBalance{50001, 0}, AutoWhiteBalance{5000, 12.5},
                               AutoWhiteBalance{5000, NAN}})
    EXPECT_EQ(nksc_merge_nine_edits(new_nksc(), with_nikon({0, 4096, 1, 1, 1}), std::nullopt, bad).error(),
              "自動WBの計算結果が不正です");
  // Both ends of the tint range belong to it.
  for (double tint : {-12.0, 12.0})
    EXPECT_TRUE(nksc_merge_nine_edits(new_nksc(), with_nikon({0, 4096, 1, 1, 1}), std::nullopt, AutoWhiteBalance{5000, tint}).ok());

  // Automatic white balance without a computed result is a warning, while a result out of range,
  // as above, is an error. Code 31 has no Picture Control preset and is likewise skipped with a
  // warning.
  auto unknown = nksc_merge_nine_edits(new_nksc(), with_nikon({0, 4096, 31, 1, 1}), std::nullopt, std::nullopt);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->warnings, (std::vector<std::string>{"ホワイトバランス：自動（NX Studio形式への変換を未確認）",
                                                         "Picture Control 31（このプリセットのNX Studio形式への変換を未確認）"}));

  records::Sidecar tilted = with_nikon({});
  // 12 degrees is past the limit of 10. Crop, tilt and turn are then dropped as a group, with no
  // Trim and no history written, while the rest of the merge goes on.
  tilted.transform.rotation = 12;
  auto beyond = nksc_merge_nine_edits(new_nksc(), tilted, std::nullopt, std::nullopt);
  ASSERT_TRUE(beyond.ok());
  EXPECT_EQ(beyond->warnings,
            std::vector<std::string>{"クロップ・傾き・回転：傾きがNX Studioの範囲（±10度）を超えているため変換しません"});
  EXPECT_EQ(beyond->nksc.find("nine:Trim"), std::string::npos);
  EXPECT_EQ(nine_edits_of(beyond->nksc).find("NXHistory"), std::string::npos);
}

TEST(NineEdits, TheDevelopXmlMustBeOneUserData) {
  const std::string with = [] {
    std::string t = new_nksc();
    // Replacing zero characters inserts the element in front of sdc:about. Its content is escaped,
    // as develop XML is in a real file, and decodes to one valid root with the wrong name.
    t.replace(t.find("<sdc:about>"), 0, "<nine:NineEdits xmlns:nine=\"http://ns.nikon.com/nine/1.0/\">&lt;other/&gt;</nine:NineEdits>");
    return t;
  }();
  EXPECT_EQ(nksc_merge_nine_edits(with, with_nikon({}), std::nullopt, std::nullopt).error(),
            "NX Studioの現像XMLに userData がありません");
  std::string empty = new_nksc();
  // A NineEdits element that is present but empty is refused, whereas a file without one, as in
  // the tests above, gets a new one.
  empty.replace(empty.find("<sdc:about>"), 0, "<nine:NineEdits xmlns:nine=\"http://ns.nikon.com/nine/1.0/\"/>");
  EXPECT_EQ(nksc_merge_nine_edits(empty, with_nikon({}), std::nullopt, std::nullopt).error(), "NKSCのNineEditsが空です");
}

}  // namespace
}  // namespace quorvel::nikon
