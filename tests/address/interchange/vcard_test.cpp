/*
 * Checks the writing of address records as vCards and the reading of cards back into records.
 * Writer output is compared with exact text, and its folded lines are joined again by the test
 * itself. Reader cases are short runs of property lines wrapped in a card and compared field by
 * field, in the record's order: company, last name, first name, two address lines, city, state,
 * ZIP, phone, fax.
 */
#include "address/interchange/vcard.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using address::AddressRecord;
using address::interchange::looks_like_vcards;
using address::interchange::read_vcards;
using address::interchange::vcard_text;

TEST(VCardWriter, WritesOnlyTheFieldsThatHoldText)
{
    std::vector<AddressRecord> records(2);
    records[0] = { "ACME; WEST", "SMITH", "JOHN", "1 MAIN ST", "", "BOSTON", "MA", "02110", "555-0100", "" };
    records[1] = { "BETA, INC", "", "", "", "", "", "", "", "", "555\\0199" };
    // FN is the person's name in the first card and, for want of one, the company in the second,
    // where N keeps only its separators. Semicolons, commas and backslashes inside values are
    // escaped.
    EXPECT_EQ(vcard_text(records),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:SMITH;JOHN;;;\r\nFN:JOHN SMITH\r\nORG:ACME\\; WEST\r\n"
        "ADR;TYPE=WORK:;;1 MAIN ST;BOSTON;MA;02110;\r\nTEL;TYPE=WORK,VOICE:555-0100\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:BETA\\, INC\r\nORG:BETA\\, INC\r\n"
        "TEL;TYPE=FAX:555\\\\0199\r\nEND:VCARD\r\n");
}

// No line is longer than 75 octets, and a character of several octets is never split.
TEST(VCardWriter, FoldsLongLinesBetweenCharacters)
{
    std::vector<AddressRecord> records(1);
    // ORG: and 90 octets of text make 94, so the line must be folded. After the 4 octets of the
    // name 71 are left, which is no multiple of three: a cut at exactly 75 would fall inside a
    // character.
    records[0].company = std::string(30, '\xB2'); // three octets each in UTF-8
    records[0].address1 = std::string(30, 'A');
    records[0].address2 = std::string(30, 'B');
    // With the two address lines this makes an ADR line of 95 octets, so a line of plain ASCII is
    // folded as well.
    records[0].city = std::string(15, 'C');
    auto text = vcard_text(records);
    std::string unfolded;
    size_t start = 0;
    // Undoes the folding: a line that starts with a blank continues the one before it, without
    // that blank, and any other line starts a new one after a newline. Lengths are measured before
    // joining, so the blank counts towards the 75.
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        auto line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 75u) << line;
        if (!line.empty() && line[0] == ' ') {
            unfolded += line.substr(1);
        } else {
            // Bytes whose top two bits are 10 only continue a UTF-8 character and cannot begin
            // one.
            EXPECT_TRUE(line.empty() || (static_cast<unsigned char>(line[0]) & 0xC0) != 0x80);
            unfolded += (unfolded.empty() ? "" : "\n") + line;
        }
        // Steps over the CR LF. The loop relies on the last line having one too, which brings
        // start to the size of the text.
        start = end + 2;
    }
    std::string org = "ORG:";
    for (int i = 0; i < 30; ++i)
        org += "\u2593";
    // The newlines on both sides make this match a whole unfolded line and not a part of one.
    EXPECT_NE(unfolded.find("\n" + org + "\n"), std::string::npos) << unfolded;
    // address2 stands before address1 because it fills the second part of ADR, while the street is
    // the third.
    EXPECT_NE(unfolded.find("ADR;TYPE=WORK:;" + std::string(30, 'B') + ";" + std::string(30, 'A') + ";"
                  + std::string(15, 'C') + ";;;"),
        std::string::npos);
}

using Fields = std::array<std::string, address::field_count>;

TEST(VCardReader, ReadsEveryVersionsForms)
{
    struct Case {
        std::string what;
        std::string card; // the lines between BEGIN and END, CR LF ended
        // Fields a case leaves out are empty strings, so comparing the whole array also shows that
        // nothing else was filled in.
        Fields fields;
    };
    // Some cases turn on which of several lines wins. In the list of types, the cell number 1
    // gives way to the work number 2; 3 is both work and fax and goes to fax; 4 comes too late to
    // replace it. Without a work number the first one that is not a fax is the phone. In the agent
    // case the inner card adds no record, and the TEL after its END still belongs to the outer
    // card.
    Case const cases[] = {
        { "folding, with a blank and with a tab", "N:Smi\r\n th;Jo\r\n\thn;;;\r\nORG:Acme Wid\r\n gets\r\n",
            { "Acme Widgets", "Smith", "John" } },
        { "escapes", "N:O\\,Neil\\;Jr;Ann\\\\Marie;;;\r\nORG:Smith\\, Jones & Co.;Sales\r\n",
            { "Smith, Jones & Co.", "O,Neil;Jr", "Ann\\Marie" } },
        { "quoted-printable with a soft line break",
            "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller;J=\r\n=C3=B6rg;;;\r\n", { "", "M\u00fcller", "J\u00f6rg" } },
        { "quoted-printable named alone, in ISO-8859-1", "N;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9;;;;\r\n",
            { "", "Caf\u00e9" } },
        { "8-bit Windows-1252 without a charset", "N:M\xFCller;;;;\r\n", { "", "M\u00fcller" } },
        { "FN when N is missing", "FN:John Q. Public\r\n", { "", "Public", "John Q." } },
        { "FN that is the company is no name", "N:;;;;\r\nFN:Acme\r\nORG:Acme\r\n", { "Acme" } },
        { "grouped properties", "item1.N:Doe;Jane;;;\r\nitem2.TEL:555-0100\r\nitem2.X-ABLabel:Work Fax\r\n",
            { "", "Doe", "Jane", "", "", "", "", "", "", "555-0100" } },
        { "types alone, in lists, repeated and quoted",
            "TEL;CELL:1\r\nTEL;TYPE=work,voice:2\r\nTEL;type=WORK;type=FAX:3\r\nTEL;TYPE=\"fax,home\":4\r\n",
            { "", "", "", "", "", "", "", "", "2", "3" } },
        { "the first of each kind without a work one", "TEL;TYPE=cell:1\r\nTEL;TYPE=home:2\r\nTEL;TYPE=home,fax:3\r\n",
            { "", "", "", "", "", "", "", "", "1", "3" } },
        { "tel: URIs", "TEL;VALUE=uri;TYPE=\"voice,work\":tel:+1-555-555-0100;ext=42\r\nTEL;TYPE=fax;VALUE=uri:tel:+1-555-0199\r\n",
            { "", "", "", "", "", "", "", "", "+1-555-555-0100 x42", "+1-555-0199" } },
        { "the work address before the first",
            "ADR;TYPE=home:;;1 Home St;Hometown;NY;10001;USA\r\nADR;TYPE=work:;Suite 5;2 Work Ave;Worktown;NJ;07001;USA\r\n",
            { "", "", "", "2 Work Ave", "Suite 5", "Worktown", "NJ", "07001" } },
        { "a street of two lines", "ADR:;;1 Main St\\nFloor 2;Town;CA;90001;\r\n",
            { "", "", "", "1 Main St", "Floor 2", "Town", "CA", "90001" } },
        { "a street of two lines in quoted-printable",
            "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;1 Main St=0D=0AFloor 2;Town;;;\r\n",
            { "", "", "", "1 Main St", "Floor 2", "Town" } },
        { "a post office box without a street", "ADR;WORK:PO Box 7;;;Town;;;\r\n", { "", "", "", "PO Box 7", "", "Town" } },
        { "an agent's card inside",
            "N:Boss;Big;;;\r\nAGENT:\r\nBEGIN:VCARD\r\nN:Agent;Secret;;;\r\nTEL:999\r\nEND:VCARD\r\nTEL:1\r\n",
            { "", "Boss", "Big", "", "", "", "", "", "1" } },
    };
    for (auto const& c : cases) {
        // Each card is read under all three versions, so old forms such as bare types and
        // quoted-printable must be understood whatever version the card states.
        for (std::string version : { "2.1", "3.0", "4.0" }) {
            auto read = read_vcards("BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + c.card + "END:VCARD\r\n");
            // A card that was not read must stop the test here, before records[0] is used.
            ASSERT_EQ(read.records.size(), 1u) << c.what;
            EXPECT_EQ(read.records[0].values, c.fields) << c.what << ", version " << version;
        }
    }
}

TEST(VCardReader, TakesTelAsAUriOnlyWhereTheCardSaysSo)
{
    auto number = [](std::string const& version, std::string const& line) {
        auto read = read_vcards("BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + line + "\r\nEND:VCARD\r\n");
        // Value 8 is the phone. The checked at makes a card that was not read an exception instead
        // of a read past the end.
        return read.records.at(0).values[8];
    };
    // In version 4.0 the tel: prefix is dropped without further notice; in 3.0 it takes VALUE=uri,
    // and otherwise the prefix stays as part of the text.
    EXPECT_EQ(number("4.0", "TEL:tel:+1-555-0100"), "+1-555-0100");
    EXPECT_EQ(number("3.0", "TEL:TEL:555"), "TEL:555");
    EXPECT_EQ(number("3.0", "TEL;VALUE=uri:tel:555"), "555");
}

TEST(VCardReader, TakesAnyLineEndAndAByteOrderMark)
{
    for (std::string line_end : { "\r\n", "\n", "\r" }) {
        // The mark is a literal of its own because the B of BEGIN would otherwise be read as one
        // more hex digit of the last escape. The second card is in lower case and has no final
        // line end, which must not cost the reader its last line.
        auto text = "\xEF\xBB\xBF" "BEGIN:VCARD" + line_end + "N:A;B;;;" + line_end + "END:VCARD" + line_end
            + "begin:vcard" + line_end + "n:C;D;;;" + line_end + "end:vcard";
        EXPECT_TRUE(looks_like_vcards(text));
        auto read = read_vcards(text);
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_EQ(read.records[1].values[1], "C");
        EXPECT_EQ(read.records[1].where, "card 2");
    }
}

TEST(VCardReader, AFileWithoutACardIsAProblem)
{
    // Without its END line the card is not complete, so the file counts as having none.
    EXPECT_FALSE(read_vcards("BEGIN:VCARD\r\nN:A;B;;;\r\n").problem.empty());
    EXPECT_FALSE(looks_like_vcards("Company,Last Name\r\n"));
}

} // namespace
