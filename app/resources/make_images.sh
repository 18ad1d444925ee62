#!/usr/bin/env bash
# Makes the program's compiled-in images (resources.qrc) with ImageMagick:
# the logo (a note on an orange disc) at each size the windows and the tray
# load, the banners and backgrounds of the wizard, the options dialog and the
# notification bubble, and the waiting spinner. Run from this folder; the
# PNG files it writes are committed.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p img logo
orange='#E8731A'
grey='#8A8A8A'

# logo <file> <size> <colour>: a disc with a white eighth note.
logo() {
  local file=$1 s=$2 colour=$3
  convert -size "${s}x${s}" xc:none -fill "$colour" \
    -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \
    -fill white \
    -draw "ellipse $((s * 40 / 100)),$((s * 68 / 100)) $((s * 14 / 100 + 1)),$((s * 10 / 100 + 1)) 0,360" \
    -draw "rectangle $((s * 50 / 100)),$((s * 24 / 100)) $((s * 56 / 100)),$((s * 68 / 100))" \
    -draw "polygon $((s * 56 / 100)),$((s * 24 / 100)) $((s * 72 / 100)),$((s * 34 / 100)) $((s * 56 / 100)),$((s * 40 / 100))" \
    -strip "PNG32:$file"
}
# banner <file> <width> <height> <colour>: a flat band with the logo at its left.
banner() {
  local file=$1 w=$2 h=$3 colour=$4
  local s=$((h * 7 / 10))
  logo /tmp/brellow-banner-logo.png "$s" "$orange"
  convert -size "${w}x${h}" "xc:$colour" /tmp/brellow-banner-logo.png \
    -geometry "+$((h * 15 / 100))+$(((h - s) / 2))" -composite -strip "PNG32:$file"
  rm -f /tmp/brellow-banner-logo.png
}
# band <file> <width> <height> <colour>: a flat band.
band() { convert -size "$2x$3" "xc:$4" -strip "PNG32:$1"; }
# balloon <file> <tip x>: the notification bubble's background, 354 x 111:
# a white rounded balloon with a thin grey edge, its pointer rising from the
# top edge to the tip at <tip x>. Only what is fully transparent is cut out
# of the window, so the edge is drawn without antialiasing.
balloon() {
  local file=$1 x=$2
  local path="M 10,16 L $((x - 11)),16 L $x,1 L $((x + 11)),16 L 343,16 Q 353,16 353,26 L 353,100"
  path="$path Q 353,110 343,110 L 10,110 Q 0,110 0,100 L 0,26 Q 0,16 10,16 Z"
  convert -size 354x111 xc:none +antialias -fill white -stroke '#A8A8A8' -strokewidth 1 \
    -draw "path '$path'" -strip "PNG32:$file"
}

logo logo/Icon16x16x32bits.png 16 "$orange"
logo logo/Icon16x16x32bits@2x.png 32 "$orange"
logo logo/Icon32x32x32bits.png 32 "$orange"
logo logo/Icon32x32x32bits@2x.png 64 "$orange"
logo logo/Icon48x48x32bits.png 48 "$orange"
logo logo/Icon48x48x32bits@2x.png 96 "$orange"
logo logo/IconBW18x18x32bits.png 18 "$grey"
logo logo/IconBW18x18x32bits@2x.png 36 "$grey"
logo logo/IconPaused18x18_mac.png 18 "$grey"
logo logo/IconPaused18x18_mac@2x.png 36 "$grey"
logo logo/IconPaused32x32x8bits_color.png 32 "$grey"
logo logo/IconPaused32x32x8bits_color@2x.png 64 "$grey"
band logo/NoIcon32x32x32bits.png 32 32 none

balloon img/BubbleWindowBackgroundLeft.png 309
balloon img/BubbleWindowBackgroundRight.png 42
banner img/PrefpaneLogo.png 185 50 white
banner img/PrefpaneLogo@2x.png 370 100 white
banner img/EducationLinux.png 461 91 '#F4F4F4'
banner img/EducationMac.png 461 91 '#F4F4F4'
banner img/EducationMac@2x.png 922 182 '#F4F4F4'
banner img/EducationWin.png 461 91 '#F4F4F4'
banner img/SetupBitmapLeftLogo.png 78 72 white
banner img/SetupBitmapLeftLogo@2x.png 156 144 white
band img/SetupBitmapRightLogo.png 130 72 white
band img/SetupBitmapRightLogo@2x.png 260 144 white
band img/SetupBitmapLeft.png 44 72 white
band img/SetupBitmapMid.png 68 72 white
band img/SetupBitmapRight.png 16 72 white
logo img/ProgressDot.png 16 "$orange"

# The spinner: eight frames of a dot going round.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  x=$(python3 -c "import math; print(round(10 + 7 * math.cos($i * math.pi / 4)))")
  y=$(python3 -c "import math; print(round(10 + 7 * math.sin($i * math.pi / 4)))")
  convert -size 21x21 xc:white -fill '#DDDDDD' -draw "circle 10,10 10,2" -fill white -draw "circle 10,10 10,5" \
    -fill "$orange" -draw "circle $x,$y $x,$((y + 2))" "/tmp/brellow-spinner-$i.png"
  frames+=("/tmp/brellow-spinner-$i.png")
done
convert -delay 10 -loop 0 "${frames[@]}" img/Spinner.gif
rm -f "${frames[@]}"
