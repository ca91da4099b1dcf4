#!/usr/bin/env bash
# The command-line reference of the video benchmark's H.264 part: ffmpeg's libx264 with the stream's
# settings (veryfast, zerolatency, no B-frames, the bit rate, its limit and a one-second buffer,
# threads chosen by x264 as in the stream) on BGRA frames looped from a raw file, widened to the
# stream's even size as the stream does. Prints "fps <frames per second>" of the whole run.
#   h264-cli.sh <raw BGRA file> <width> <height> <frames> <bit rate> <maximum rate>
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 <raw BGRA file> <width> <height> <frames> <bit rate> <maximum rate>" >&2
  exit 2
fi
raw=$1 width=$2 height=$3 frames=$4 rate=$5 maximum=$6
even_width=$(( (width + 1) / 2 * 2 ))
even_height=$(( (height + 1) / 2 * 2 ))
start=$(date +%s.%N)
ffmpeg -v error -nostdin -f rawvideo -pix_fmt bgra -s "${width}x${height}" -r 30 -stream_loop -1 -i "$raw" \
  -frames:v "$frames" -vf "scale=${even_width}:${even_height}:flags=bilinear" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -profile:v high \
  -b:v "$rate" -maxrate "$maximum" -bufsize "$maximum" -threads 0 -f h264 -y /dev/null
end=$(date +%s.%N)
awk -v f="$frames" -v s="$start" -v e="$end" 'BEGIN { printf "fps %.2f\n", f / (e - s) }'
