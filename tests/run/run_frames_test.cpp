// The frames of kestravon_run and of the window, byte for byte: for each kind of step, the request that the
// plan's step sends equals the frame that the window's pages send when a technician fills in the same
// fields and presses Send.
#include "run/headless_tester.h"
#include "run/plan_reader.h"

#include "../ui/ui_test_support.h"

#include <QtTest>

namespace {

// Writes down what goes to the port.
class RecordingPort : public IByteSink {
public:
    // Takes the place of a real port for the plan's side of the comparison, so the request's bytes
    // can be read back without a device.
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override {
        // assign replaces what was there, so written holds the bytes of the latest call alone; a
        // request split over several calls would leave only its last piece.
        written.assign(bytes, bytes + count);
    }
    std::vector<std::uint8_t> written;
};

// Spaces between the bytes let a failed QCOMPARE show two readable dumps, in which the differing
// byte can be found by position.
QByteArray Hex(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ');
}

// Control ids that the test body uses itself; the ids in the rows below are looked up on the
// command page of the row's protocol.
constexpr int kStdSendButton = 1013;
constexpr int kModbusSendButton = 1008;
constexpr int kModbusProtocolRadio = 1072;

} // namespace

// Qt Test pairs the two slots by name: SameFrameAsTheWindow runs once for each row that
// SameFrameAsTheWindow_data adds.
class RunFramesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }

    void SameFrameAsTheWindow_data() {
        QTest::addColumn<QString>("plan"); // header and one step
        QTest::addColumn<bool>("modbus");
        // Empty in the Modbus rows, where text fields alone describe the request.
        QTest::addColumn<QList<int>>("radios");  // clicked on the command page
        QTest::addColumn<QStringList>("fields"); // "control=text", typed into the command page

        // Rows append further header keys such as address before [[step]], because in TOML a key
        // after that line belongs to the step. Keys left out take defaults, which the first row
        // spells out for the window: STX, ADD and address 1.
        const QString std = "name = \"frames\"\nprotocol = \"standard\"\n";
        const QString modbus = "name = \"frames\"\nprotocol = \"modbus-rtu\"\n";
        // STX 1023, ATT 1024, 读 1025, 写 1026, ADD 1027, ADD2 1028, XOR 1029, NON 1030; address 1017, sub
        // address 1020, data address 1031, count 1032, data 0 from 1033.
        QTest::newRow("standard read") << std + "[[step]]\nread = \"0100\"\n"
                                       << false << QList<int>{1023, 1025, 1027}
                                       << QStringList{"1017=1", "1020=1", "1031=0100", "1032=0"};
        // The standard page's count field holds one less than the number of values: count = 3 in
        // the plan is 1032=2 here, and a single value is 1032=0.
        QTest::newRow("standard read, ATT, XOR, three values")
            << std + "start = \"ATT\"\nblock_check = \"XOR\"\naddress = 10\n[[step]]\nread = \"01aF\"\ncount "
                     "= 3\n"
            << false << QList<int>{1024, 1025, 1029}
            << QStringList{"1017=10", "1020=1", "1031=01aF", "1032=2"};
        QTest::newRow("standard write, ADD2")
            << std + "block_check = \"ADD2\"\naddress = 255\n[[step]]\nwrite = \"0002\"\nvalues = [120, -5, "
                     "65535]\n"
            << false << QList<int>{1023, 1026, 1028}
            << QStringList{"1017=255", "1020=1", "1031=0002", "1032=2", "1033=120", "1034=-5", "1035=65535"};
        // A bare number instead of a list counts as one value, hence 1032=0 and the one data field
        // 1033.
        QTest::newRow("standard write, ATT, NON")
            << std + "start = \"ATT\"\nblock_check = \"NON\"\naddress = 0\n[[step]]\nwrite = "
                     "\"0003\"\nvalues = 0\n"
            << false << QList<int>{1024, 1026, 1030}
            << QStringList{"1017=0", "1020=1", "1031=0003", "1032=0", "1033=0"};
        // expect_error concerns the reply, so the request is that of a plain read of two values.
        QTest::newRow("standard expect-error read")
            << std + "[[step]]\nread = \"0200\"\ncount = 2\nexpect_error = 0x08\n"
            << false << QList<int>{1023, 1025, 1027}
            << QStringList{"1017=1", "1020=1", "1031=0200", "1032=1"};
        QTest::newRow("standard expect-error write, XOR")
            << std + "block_check = \"XOR\"\n[[step]]\nwrite = \"0200\"\nvalues = [7]\nexpect_error = 0x08\n"
            << false << QList<int>{1023, 1026, 1029}
            << QStringList{"1017=1", "1020=1", "1031=0200", "1032=0", "1033=7"};
        // The band and the limit have no field on the page: what goes out is a read of one value.
        QTest::newRow("standard wait-until")
            << std + "[[step]]\nwait_until = \"0100\"\nband = \"1..2\"\nlimit_ms = 9\n"
            << false << QList<int>{1023, 1025, 1027}
            << QStringList{"1017=1", "1020=1", "1031=0100", "1032=0"};
        QTest::newRow("standard hold, ATT, ADD2")
            << std + "start = \"ATT\"\nblock_check = \"ADD2\"\n[[step]]\nhold = \"0101\"\nband = "
                     "\"1..2\"\nduration_ms = 9\n"
            << false << QList<int>{1024, 1025, 1028}
            << QStringList{"1017=1", "1020=1", "1031=0101", "1032=0"};

        // Address 1018, function 1021, data address 1049, count 1061, byte count 1050, data 1 from 1052.
        QTest::newRow("Modbus read (03)")
            << modbus + "[[step]]\nread = \"0100\"\ncount = 4\n"
            << true << QList<int>{} << QStringList{"1018=1", "1021=03", "1049=0100", "1061=4"};
        // A single value goes out as function 06, which has no count or byte count, so neither
        // 1061 nor 1050 is filled in.
        QTest::newRow("Modbus write of one value (06)")
            << modbus + "address = 17\n[[step]]\nwrite = \"0002\"\nvalues = -5\n"
            << true << QList<int>{} << QStringList{"1018=17", "1021=06", "1049=0002", "1052=-5"};
        // Several values use function 10. Unlike on the standard page, 1061 is the count itself,
        // and 1050 is two bytes for each value: 3 values give 6.
        QTest::newRow("Modbus write of several values (10)")
            << modbus + "address = 255\n[[step]]\nwrite = \"00aB\"\nvalues = [80, 160, 65535]\n"
            << true << QList<int>{} << QStringList{"1018=255", "1021=10", "1049=00aB", "1061=3",
                                                   "1050=6",   "1052=80", "1053=160",  "1054=65535"};
        QTest::newRow("Modbus expect-error read")
            << modbus + "[[step]]\nread = \"0200\"\nexpect_error = 2\n"
            << true << QList<int>{} << QStringList{"1018=1", "1021=03", "1049=0200", "1061=1"};
        QTest::newRow("Modbus expect-error write")
            << modbus + "[[step]]\nwrite = \"0200\"\nvalues = [1, 2]\nexpect_error = 2\n"
            << true << QList<int>{}
            << QStringList{"1018=1", "1021=10", "1049=0200", "1061=2", "1050=4", "1052=1", "1053=2"};
        QTest::newRow("Modbus wait-until")
            << modbus + "[[step]]\nwait_until = \"0100\"\nband = \"1..2\"\nlimit_ms = 9\n"
            << true << QList<int>{} << QStringList{"1018=1", "1021=03", "1049=0100", "1061=1"};
        QTest::newRow("Modbus hold")
            << modbus + "address = 3\n[[step]]\nhold = \"0107\"\nband = \"1..2\"\nduration_ms = 9\n"
            << true << QList<int>{} << QStringList{"1018=3", "1021=03", "1049=0107", "1061=1"};
    }

    void SameFrameAsTheWindow() {
        QFETCH(QString, plan);
        QFETCH(bool, modbus);
        QFETCH(QList<int>, radios);
        QFETCH(QStringList, fields);

        // kestravon_run's request.
        auto read = ReadPlan(plan.toStdString(), "frames.toml");
        // QFAIL returns from the slot, so the std::get below runs only when read holds a Plan.
        if (const auto* error = std::get_if<PlanError>(&read))
            QFAIL(error->Text().c_str());
        const Plan& parsed = std::get<Plan>(read);
        RecordingPort port;
        CHeadlessTester tester(port);
        tester.SetUp(parsed);
        // An empty result means that the request went out. SetUp comes first, as it hands over the
        // plan whose header settings shape the frame.
        QVERIFY(!tester.SendRequest(parsed.steps.front()).has_value());
        // The reading loop below calls back() on these bytes, which needs at least one.
        QVERIFY(!port.written.empty());

        // The window's, for the same fields.
        PtyController controller;
        // Declared after the controller, so the window is destroyed first, while the controller
        // still exists.
        Window window;
        if (modbus)
            window.Find<QRadioButton>(&window.dlg->PortPage(), kModbusProtocolRadio)->click();
        QVERIFY(window.OpenPortByButton());
        // The cast gives both branches of the conditional one common type, QWidget*.
        QWidget* page = modbus ? static_cast<QWidget*>(&window.dlg->ModbusPage()) : &window.dlg->StdPage();
        for (int radio : radios)
            window.Find<QRadioButton>(page, radio)->click();
        // Splits at the first '=': "1034=-5" gives control 1034 and the text "-5".
        for (const QString& field : fields)
            window.Find<QLineEdit>(page, field.section('=', 0, 0).toInt())->setText(field.section('=', 1));
        window.Find<QPushButton>(page, modbus ? kModbusSendButton : kStdSendButton)->click();
        QCOMPARE(window.boxes.Texts(), QStringList());
        // A frame may hold its last byte earlier too: reading goes on until it is as long as the runner's.
        std::vector<std::uint8_t> sent;
        // If a frame ends in 03 and has another 03 inside, the first pass stops at the inner one
        // and the next pass appends the rest. An empty part ends the loop, so a window frame that
        // is too short fails the comparison instead of looping forever.
        while (sent.size() < port.written.size()) {
            const std::vector<std::uint8_t> part = controller.ReadUntil(port.written.back());
            if (part.empty())
                break;
            sent.insert(sent.end(), part.begin(), part.end());
        }

        QCOMPARE(Hex(port.written), Hex(sent));
    }
};

// Supplies main with the application object that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(RunFramesTest)
#include "run_frames_test.moc"
