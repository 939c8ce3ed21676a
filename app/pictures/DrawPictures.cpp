// Draws the pictures of the tray window into PNG files: the splash (434 x 200),
// the OK and fault icons (32 x 32) and the application icon (64 x 64). Run by
// hand through the target "draw_tray_pictures" when a picture is to change;
// the PNG files beside this source are its output and are compiled in.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <string>

namespace {

// The families are tried in the order given; the size is set in pixels, so the drawn result does
// not depend on the screen's resolution.
QFont Font(int pixels, bool bold, bool italic = false) {
  QFont f;
  f.setFamilies({"Liberation Sans", "Arial"});
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QImage NewImage(int w, int h) {
  // Premultiplied ARGB with a transparent fill, so the anti-aliased edges and the area outside
  // rounded shapes stay see-through in the PNG.
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A badge card with its magnetic stripe and a photo field.
void DrawBadge(QPainter& p, const QRectF& r) {
  // Every measure is a fraction of r, so the same badge fits both the 68 x 44 card on the splash
  // and the 44 x 28 card on the application icon.
  p.setPen(QPen(QColor(0x5a, 0x66, 0x78), 1.2));
  p.setBrush(QColor(0xfd, 0xfd, 0xfb));
  p.drawRoundedRect(r, r.height() * 0.12, r.height() * 0.12);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0x8c, 0x28));
  // Inset by one pixel on each side so the stripe stays inside the 1.2-pixel outline.
  p.drawRect(QRectF(r.left() + 1, r.top() + r.height() * 0.16, r.width() - 2, r.height() * 0.18));
  p.setBrush(QColor(0xb8, 0xc6, 0xd8));
  p.drawRect(QRectF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.45, r.width() * 0.25,
                    r.height() * 0.42));
  p.setBrush(QColor(0x8a, 0x96, 0xa8));
  // Three text lines beside the photo field, spaced 0.13 of the height apart; the last one is
  // shorter.
  for (int i = 0; i < 3; ++i)
    p.drawRect(QRectF(r.left() + r.width() * 0.45, r.top() + r.height() * (0.5 + 0.13 * i),
                      r.width() * (i == 2 ? 0.25 : 0.42), r.height() * 0.06));
}

QImage Splash() {
  QImage img = NewImage(434, 200);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  // Top to bottom over the full 200-pixel height.
  QLinearGradient back(0, 0, 0, 200);
  back.setColorAt(0, QColor(0xf6, 0xf9, 0xfc));
  back.setColorAt(1, QColor(0xd9, 0xe4, 0xf1));
  p.fillRect(img.rect(), back);

  QLinearGradient band(0, 0, 434, 0);
  band.setColorAt(0, QColor(0x14, 0x2d, 0x57));
  band.setColorAt(1, QColor(0x2b, 0x52, 0x8f));
  // A 44-pixel title band, then a 3-pixel accent line at y 44 to 46.
  p.fillRect(QRect(0, 0, 434, 44), band);
  p.fillRect(QRect(0, 44, 434, 3), QColor(0xf2, 0x8c, 0x28));

  p.setPen(Qt::white);
  p.setFont(Font(26, true));
  // Baseline at y 32 inside the 44-pixel band.
  p.drawText(QPoint(18, 32), "Temporix 32");
  p.setPen(QColor(0xb9, 0xcd, 0xea));
  p.setFont(Font(12, false));
  // Right-aligned in x 180 to 420, leaving a 14-pixel margin to the 434-pixel edge.
  p.drawText(QRect(180, 0, 240, 44), Qt::AlignRight | Qt::AlignVCenter, "Zeiterfassung und Zutritt");

  // A faint clock face on the left.
  QPointF c(70, 96);
  p.setPen(QPen(QColor(0xa9, 0xbd, 0xd8), 3));
  p.setBrush(QColor(0xee, 0xf3, 0xf9));
  p.drawEllipse(c, 30, 30);
  p.setPen(QPen(QColor(0xa9, 0xbd, 0xd8), 2));
  // Twelve ticks, 30 degrees apart, each running inward from radius 25; every third one (i = 0, 3,
  // 6, 9) reaches radius 20, the others stop at 22.5.
  for (int i = 0; i < 12; ++i) {
    // save and restore give each tick its rotation from the unrotated state instead of letting
    // rotations add up.
    p.save();
    p.translate(c);
    p.rotate(i * 30.0);
    p.drawLine(QPointF(0, -25), QPointF(0, i % 3 == 0 ? -20 : -22.5));
    p.restore();
  }
  // Two thick hands, then a thin one in the accent colour, all starting at the centre.
  p.setPen(QPen(QColor(0x7e, 0x97, 0xbb), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, c + QPointF(0, -18));
  p.drawLine(c, c + QPointF(13, 6));
  p.setPen(QPen(QColor(0xf2, 0x8c, 0x28), 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, c + QPointF(-8, 19));

  // The card reader on the right, with a card held in front of it.
  QRectF body(336, 62, 62, 118);
  QLinearGradient metal(body.topLeft(), body.topRight());
  metal.setColorAt(0, QColor(0x3c, 0x44, 0x50));
  metal.setColorAt(1, QColor(0x23, 0x28, 0x30));
  p.setPen(QPen(QColor(0x18, 0x1c, 0x22), 1.5));
  p.setBrush(metal);
  p.drawRoundedRect(body, 9, 9);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9c, 0xd6, 0x9a));
  p.drawRoundedRect(QRectF(344, 72, 46, 22), 3, 3);
  p.setPen(QColor(0x24, 0x4a, 0x26));
  p.setFont(Font(11, true));
  p.drawText(QRectF(344, 72, 46, 22), Qt::AlignCenter, "08:00");
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x5c, 0x66, 0x74));
  // A 3 x 3 keypad: keys 12 x 9 at steps of 15 and 13, so the columns start at 346, 361 and 376
  // and the last ends at 388, inside the display's 344 to 390.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      p.drawRoundedRect(QRectF(346 + col * 15, 104 + row * 13, 12, 9), 2, 2);
  // The gradient's radius 6 exceeds the disc's radius 5, so the edge shows a colour 5/6 of the way
  // to the outer stop.
  QRadialGradient led(QPointF(367, 166), 6);
  led.setColorAt(0, QColor(0x9d, 0xff, 0x8f));
  led.setColorAt(1, QColor(0x1f, 0x9a, 0x3c));
  p.setBrush(led);
  p.drawEllipse(QPointF(367, 166), 5, 5);

  p.setPen(QPen(QColor(0x2b, 0x52, 0x8f, 160), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Three arcs of radius 10, 18 and 26 around (306, 100); Qt counts angles in sixteenths of a
  // degree, so they run from -40 to +40 degrees about the right-pointing direction, toward the
  // reader, whose body starts at x 336.
  for (int i = 0; i < 3; ++i) {
    double r = 10 + i * 8;
    p.drawArc(QRectF(306 - r, 100 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
  }
  p.save();
  // The card is centred at (262, 100) and tilted 14 degrees counterclockwise; its rectangle is
  // centred on that origin.
  p.translate(262, 100);
  p.rotate(-14);
  DrawBadge(p, QRectF(-34, -22, 68, 44));
  p.restore();
  return img;
}

// The round state icon: a green check for OK, a red exclamation mark for a fault.
QImage StateIcon(bool fault) {
  QImage img = NewImage(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QColor light = fault ? QColor(0xf2, 0x5c, 0x4f) : QColor(0x4c, 0xc3, 0x68);
  QColor dark = fault ? QColor(0xa8, 0x1a, 0x14) : QColor(0x1b, 0x7a, 0x36);
  // The highlight sits at the upper left, with a radius of 22 that reaches past the far edge of
  // the disc.
  QRadialGradient g(QPointF(12, 10), 22);
  g.setColorAt(0, light);
  g.setColorAt(1, dark);
  // darker(130) divides the brightness by 1.3, so the outline is a shade beyond the gradient's
  // dark end.
  p.setPen(QPen(dark.darker(130), 1.2));
  p.setBrush(g);
  // Inset by 1.5, so the 1.2-pixel outline stays within the 32-pixel image.
  p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (fault) {
    // Stroke and dot share the centre line x 16.
    p.drawLine(QPointF(16, 8), QPointF(16, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 24.5), 2.4, 2.4);
  } else {
    QPainterPath check;
    // Round caps and joins give the check soft ends, from (9, 16.5) down to (14, 21.5) and up to
    // (23.5, 10.5).
    check.moveTo(9, 16.5);
    check.lineTo(14, 21.5);
    check.lineTo(23.5, 10.5);
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
  }
  return img;
}

// The application: a badge before a blue tile with the orange accent line.
QImage AppIcon() {
  QImage img = NewImage(64, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 64, 64);
  g.setColorAt(0, QColor(0x2b, 0x52, 0x8f));
  g.setColorAt(1, QColor(0x14, 0x2d, 0x57));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  p.setBrush(QColor(0xf2, 0x8c, 0x28));
  // Accent line at y 49 to 53, below the badge.
  p.drawRect(QRectF(2, 49, 60, 4));
  p.save();
  // Badge centre at (32, 28), tilted 12 degrees counterclockwise, so it sits above the accent
  // line.
  p.translate(32, 28);
  p.rotate(-12);
  DrawBadge(p, QRectF(-22, -14, 44, 28));
  p.restore();
  return img;
}

bool Save(const QImage& img, const std::string& dir, const char* name) {
  std::string path = dir + "/" + name;
  if (img.save(QString::fromStdString(path), "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-DIR\n", argv[0]);
    return 2;
  }
  // Set before QGuiApplication is built, since the platform is chosen at construction; offscreen
  // lets the tool run without a display, while the application object is still needed for fonts
  // and text.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::string dir = argv[1];
  // && stops at the first failed write; the files after it are not written, and the status is 1.
  bool ok = Save(Splash(), dir, "splash.png") && Save(StateIcon(false), dir, "ok.png") &&
            Save(StateIcon(true), dir, "fault.png") && Save(AppIcon(), dir, "korterm-tray.png");
  return ok ? 0 : 1;
}
