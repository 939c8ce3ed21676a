#!/usr/bin/env bash
# The Windows pictures come out pixel for pixel as the drawings: each icon entry
# of the full size and the splash bitmap (on white) are compared with ImageMagick;
# the smaller entries keep the drawing's size ratio; what the tool cannot read it refuses.
#   win_pictures_test.sh TOOL PICTURES-DIR
# Exit 77 = skipped (ImageMagick is missing).
set -u
tool=$1
pics=$2
for t in compare convert identify python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# differing PICTURE-A PICTURE-B: the number of pixels that differ.
differing() { compare -metric AE "$1" "$2" null: 2>&1; }

python3 "$tool" icon "$pics/ok.png" "$work/ok.ico" 32 16 || fail "ok.ico not written"
python3 "$tool" icon "$pics/fault.png" "$work/fault.ico" 32 16 || fail "fault.ico not written"
python3 "$tool" icon "$pics/korterm-tray.png" "$work/app.ico" 64 32 16 || fail "app.ico not written"
python3 "$tool" bitmap "$pics/splash.png" "$work/splash.bmp" || fail "splash.bmp not written"

[ "$(differing "$work/ok.ico[0]" "$pics/ok.png")" = 0 ] || fail "ok.ico differs from the drawing"
[ "$(differing "$work/fault.ico[0]" "$pics/fault.png")" = 0 ] || fail "fault.ico differs from the drawing"
[ "$(differing "$work/app.ico[0]" "$pics/korterm-tray.png")" = 0 ] || fail "app.ico differs from the drawing"
[ "$(differing "$work/ok.ico[0]" "$pics/fault.png")" != 0 ] || fail "the comparison sees no difference at all"
convert "$pics/splash.png" -background white -flatten "$work/splash-on-white.png"
[ "$(differing "$work/splash.bmp" "$work/splash-on-white.png")" = 0 ] || fail "splash.bmp differs from the drawing"
[ "$(identify -format '%m %wx%h %[bit-depth]\n' "$work/splash.bmp")" = "BMP3 434x200 8" ] || fail "splash.bmp: $(identify "$work/splash.bmp")"
[ "$(identify -format '%wx%h ' "$work/app.ico")" = "64x64 32x32 16x16 " ] || fail "app.ico sizes: $(identify "$work/app.ico")"

# A smaller entry is the drawing scaled down, not some other picture: close to
# ImageMagick's own box filter.
convert "$pics/ok.png" -filter box -resize 16x16 "$work/ok16.png"
err=$(compare -metric RMSE "$work/ok.ico[1]" "$work/ok16.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
awk -v e="$err" 'BEGIN { exit !(e < 0.06) }' || fail "the 16x16 entry is off by $err"

# What is not an 8-bit RGBA PNG is refused, and nothing is written.
printf 'no picture' >"$work/garbage.png"
python3 "$tool" icon "$work/garbage.png" "$work/garbage.ico" 32 2>/dev/null && fail "garbage taken"
[ ! -e "$work/garbage.ico" ] || fail "an icon was written from garbage"
convert "$pics/ok.png" -alpha off -type TrueColor "PNG24:$work/rgb.png"
python3 "$tool" bitmap "$work/rgb.png" "$work/rgb.bmp" 2>/dev/null && fail "an RGB picture was taken as RGBA"
head -c 300 "$pics/splash.png" >"$work/cut.png"
python3 "$tool" bitmap "$work/cut.png" "$work/cut.bmp" 2>/dev/null && fail "a cut file was taken"
[ ! -e "$work/cut.bmp" ] || fail "a bitmap was written from a cut file"
echo "PASS: the Windows pictures match the drawings"
