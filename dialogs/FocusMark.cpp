#include "dialogs/FocusMark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QTabBar>

namespace {

// The frame's width and a one-pixel gap between it and the control.
constexpr int Margin = FocusMark::Width + 1;

// Tells QFocusFrame to stand above the control, that far around it, unmasked: where the window's
// edge leaves no room outside a control, the frame is drawn just inside it instead.
class MarkStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return Margin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_FocusFrame_AboveWidget) return 1;
        if (hint == SH_FocusFrame_Mask) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* SharedMarkStyle() {
    static QStyle* const style = [] {
        auto* created = new MarkStyle;
        created->setParent(qApp);
        return created;
    }();
    return style;
}

QRect RectIn(const QWidget* ancestor, const QWidget* widget) {
    return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

} // namespace

FocusMark::FocusMark(QWidget* window, QWidget* body) : QFocusFrame(window), m_window(window), m_body(body) {
    setObjectName(QStringLiteral("FocusMark"));
    setStyle(SharedMarkStyle());
    hide();
    m_window->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
        if (now != nullptr && now->window() == m_window) Follow();
    });
}

QColor FocusMark::Color() {
    return {0x00, 0x3C, 0x8F};
}

void FocusMark::Follow() {
    QObject::disconnect(m_tabChanges);
    QWidget* focus = m_window->focusWidget();
    // Let go first: shown and raised again even when the same control keeps the focus.
    setWidget(nullptr);
    if (focus != nullptr && focus != m_window && focus->isVisible()) {
        setWidget(focus);
        if (auto* tabs = qobject_cast<QTabBar*>(focus))
            m_tabChanges = connect(tabs, &QTabBar::currentChanged, this, qOverload<>(&QWidget::update));
    }
    // Letting go removes the frame's event filter from the window, its parent, too.
    m_window->installEventFilter(this);
    update();
}

QRect FocusMark::MarkedRect() const {
    const QWidget* marked = widget();
    if (marked == nullptr || isHidden()) return {};
    QRect around = RectIn(m_window, marked);
    if (const auto* tabs = qobject_cast<const QTabBar*>(marked); tabs != nullptr && tabs->currentIndex() >= 0)
        around = tabs->tabRect(tabs->currentIndex()).translated(around.topLeft());
    return around.adjusted(-Margin, -Margin, Margin, Margin).intersected(RectIn(m_window, m_body));
}

bool FocusMark::eventFilter(QObject* watched, QEvent* e) {
    // A window's show handler may still move the focus: follow once the show has run.
    if (watched == m_window && (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate))
        QMetaObject::invokeMethod(this, &FocusMark::Follow, Qt::QueuedConnection);
    return QFocusFrame::eventFilter(watched, e);
}

void FocusMark::paintEvent(QPaintEvent* /*e*/) {
    // The frame may live in any ancestor of the marked control (one outside a scroll area's
    // viewport, say), not in the window itself.
    const QRect around = MarkedRect().translated(-mapTo(m_window, QPoint(0, 0)));
    if (around.isEmpty()) return;
    QPainter painter(this);
    painter.setPen(QPen(Color(), Width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    constexpr qreal half = Width / 2.0;
    painter.drawRect(QRectF(around).adjusted(half, half, -half, -half));
}
