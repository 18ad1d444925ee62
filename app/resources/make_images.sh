#!/usr/bin/env bash
# Makes the program's compiled-in images (resources.qrc) with ImageMagick
# (and the DejaVu fonts): the logo (headphones on an orange disc) at each size
# the windows and the tray load, the banners, pictures and backgrounds of the
# wizard, the options dialog and the notification bubble, and the waiting
# spinner. Run from this folder; the PNG files it writes are committed.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p img logo
orange='#E8731A'
grey='#8A8A8A'

# logo <file> <size> <colour>: a disc with white headphones, the icon the
# texts name: a headband over two ear cups. Drawn 16 times larger and
# scaled down; the measures, in thousandths of the size, put every edge of
# the cups on a pixel's at 16 pixels, where the band is two pixels wide.
logo() {
  local file=$1 s=$2 colour=$3
  local big=$((s * 16))
  # The band: the upper half of a ring round (500, 500) of radii 188 and
  # 312; its ends stand in the cups, which reach from 500 down to 812.
  convert -size "${big}x${big}" xc:none -fill "$colour" -draw "circle $(at 500),$(at 500) $(at 500),0" \
    \( -size "${big}x${big}" xc:none -fill white -draw "circle $(at 500),$(at 500) $(at 500),$(at 188)" \
    \( -size "${big}x${big}" xc:none -fill white -draw "circle $(at 500),$(at 500) $(at 500),$(at 312)" \
    -draw "rectangle 0,$(at 500) $big,$big" \) -compose DstOut -composite \) -compose Over -composite \
    -fill white -draw "roundrectangle $(at 125),$(at 500) $(at 375),$(at 812) $(at 60),$(at 60)" \
    -draw "roundrectangle $(at 625),$(at 500) $(at 875),$(at 812) $(at 60),$(at 60)" \
    -filter box -resize "${s}x${s}" -strip "PNG32:$file"
}
# at <thousandths>: that share of the logo's drawing size, $big.
at() { echo $((big * $1 / 1000)); }
# banner <file> <width> <height> <colour>: a flat band with the logo at its left.
banner() {
  local file=$1 w=$2 h=$3 colour=$4
  local s=$((h * 7 / 10))
  logo /tmp/brellow-banner-logo.png "$s" "$orange"
  convert -size "${w}x${h}" "xc:$colour" /tmp/brellow-banner-logo.png \
    -geometry "+$((h * 15 / 100))+$(((h - s) / 2))" -composite -strip "PNG32:$file"
  rm -f /tmp/brellow-banner-logo.png
}
# wave <file> <width> <height>: a sound wave of rounded orange bars, fading
# towards its ends, on nothing; the foot of the wizard's pages. Drawn for a
# width of 130 or a multiple of it.
wave() {
  local file=$1 w=$2 h=$3
  local k=$((w / 130))
  local heights=(6 10 16 24 18 30 36 26 32 22 14 8 6)
  local n=${#heights[@]} bar=$((4 * k)) gap=$((4 * k))
  local x=$(((w - n * (bar + gap) + gap) / 2))
  local draws=() i
  for ((i = 0; i < n; i++)); do
    local bh=$((heights[i] * k)) d=$((i < n / 2 ? n / 2 - i : i - n / 2))
    local alpha
    alpha=$(python3 -c "print(round(0.9 - 0.09 * $d, 2))")
    draws+=(-fill "rgba(232,115,26,$alpha)"
      -draw "roundrectangle $x,$(((h - bh) / 2)) $((x + bar - 1)),$(((h + bh) / 2)) $k,$k")
    x=$((x + bar + gap))
  done
  convert -size "${w}x${h}" xc:none "${draws[@]}" -strip "PNG32:$file"
}
# education <file>: the notification area of a desktop panel, 461 x 91, the
# program's icon among the others and an arrow from below pointing at it;
# the wizard centres its "Right-click here" line under the arrow.
education() {
  local file=$1 glyph='#C9CDD2'
  logo /tmp/brellow-education-icon.png 18 "$orange"
  convert -size 461x91 xc:'#F4F4F4' \
    -fill '#2E3236' -draw "rectangle 0,0 460,27" -fill '#1F2225' -draw "line 0,28 460,28" \
    -fill 'rgba(255,255,255,0.16)' -draw "roundrectangle 232,3 258,24 4,4" \
    -fill none -stroke "$glyph" -strokewidth 1.6 \
    -draw "roundrectangle 196,8 212,19 2,2" -draw "polyline 196,9 204,14 212,9" \
    -draw "arc 289,7 301,21 -55,55" -draw "arc 286,10 297,18 -50,50" \
    -draw "arc 312,8 332,28 220,320" -draw "arc 316,12 328,24 220,320" \
    -draw "roundrectangle 342,9 358,19 2,2" \
    -stroke none -fill "$glyph" \
    -draw "polygon 280,11 284,11 289,7 289,21 284,17 280,17" \
    -draw "circle 322,20 322,18.4" \
    -draw "rectangle 344,11 353,17" -draw "rectangle 359,12 360,16" \
    -font DejaVu-Sans -pointsize 12 -fill '#E6E8EA' -annotate +398+19 '10:42' \
    /tmp/brellow-education-icon.png -geometry +236+5 -composite \
    -fill "$orange" -draw "polygon 245,33 235,46 241,46 241,84 249,84 249,46 255,46" \
    -strip "PNG32:$file"
  rm -f /tmp/brellow-education-icon.png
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
education img/EducationLinux.png
banner img/EducationMac.png 461 91 '#F4F4F4'
banner img/EducationMac@2x.png 922 182 '#F4F4F4'
banner img/EducationWin.png 461 91 '#F4F4F4'
banner img/SetupBitmapLeftLogo.png 78 72 none
banner img/SetupBitmapLeftLogo@2x.png 156 144 none
wave img/SetupBitmapRightLogo.png 130 72
wave img/SetupBitmapRightLogo@2x.png 260 144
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
