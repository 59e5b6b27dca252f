/*
 * Builds a page of fixed company texts as labels in one column and sets the two company names in a
 * large font. Create makes the labels, lays them out and then calls OnInitDialog, which applies
 * that font.
 */
#include "ui/maker_page.h"

#include "ui/ui_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The text can be selected with the mouse, so a reader can copy an address or a phone number.
QLabel* AddText(QWidget* page, const QString& text, int id) {
    auto* label = new QLabel(text, page);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    NameControl(label, id, text);
    return label;
}

} // namespace

void CMakerPage::Create(QWidget* parent) {
    setParent(parent);
    setObjectName("page135");
    const DialogUnits dlu(font());

    m_pFirstName = AddText(this, "日本KESTRAVON计装株式会社", 1082);
    auto* firstAddress = AddText(this, "住所:日本国霞野县星见市云井町1丁目2番3号", 1083);
    auto* firstWeb = AddText(this, "网址:www.kestravon.example", 1085);
    m_pProducerName = AddText(this, "星渡科斯特拉温控仪表有限公司", 1077);
    auto* producer = new QLabel("(生产商)", this);
    NameControl(producer, "staticProducer", "(生产商)");
    auto* producerAddress = AddText(this, "地址:中国云岚省星渡市明湖路88号", 1078);
    auto* producerWeb = AddText(this, "网址:www.kestravon-cn.example", 1080);
    auto* producerPhone = AddText(this, "电话:+1-202-555-0173", 1079);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(dlu.X(24), dlu.Y(10), dlu.X(16), dlu.Y(10));
    column->setSpacing(dlu.Y(4));
    column->addWidget(m_pFirstName);
    column->addWidget(firstAddress);
    column->addWidget(firstWeb);
    column->addSpacing(dlu.Y(14));
    auto* producerRow = new QHBoxLayout;
    producerRow->addWidget(m_pProducerName);
    // The name beside it is set in 30 points, so this small label is aligned to the bottom of the
    // row.
    producerRow->addWidget(producer, 0, Qt::AlignBottom);
    producerRow->addStretch();
    column->addLayout(producerRow);
    column->addWidget(producerAddress);
    column->addWidget(producerWeb);
    column->addWidget(producerPhone);
    column->addStretch();

    // Comes last because OnInitDialog uses the two name labels without checking them for null.
    OnInitDialog();
}

void CMakerPage::OnInitDialog() {
    m_nameFont = QFont("隶书", 30);
    m_pProducerName->setFont(m_nameFont);
    m_pFirstName->setFont(m_nameFont);
}
