#!/bin/bash
# The All Music album table on a small tagged folder, then on the same library.db made old (no
# album-artist column), as korvo_album_table prints it.
#   KorvoPlayer/Bench/album_table.sh [build/bin/korvo_album_table] [work folder]
# Needs sox, metaflac and ffmpeg.
set -e
tool=$(realpath "${1:-build/bin/korvo_album_table}")
dir=${2:-/tmp/korvo-album-table}
rm -rf "$dir"; mkdir -p "$dir/Music"; cd "$dir"
sox -n -r 44100 -b 16 -c 2 tone.wav synth 2 sine 440 vol 0.1
# file title artist album [album-artist tag name] [album artist]
mk() {
  case $1 in
    *.flac) sox tone.wav "Music/$1"; metaflac --remove-all-tags --set-tag="TITLE=$2" --set-tag="ARTIST=$3" --set-tag="ALBUM=$4" ${6:+--set-tag="$5=$6"} "Music/$1";;
    *.mp3) ffmpeg -loglevel error -y -i tone.wav -metadata title="$2" -metadata artist="$3" -metadata album="$4" ${6:+-metadata album_artist="$6"} -id3v2_version 3 "Music/$1";;  # album_artist is TPE2
    *.ogg) ffmpeg -loglevel error -y -i tone.wav -c:a libvorbis -metadata title="$2" -metadata artist="$3" -metadata album="$4" ${6:+-metadata "$5=$6"} "Music/$1";;
  esac; }
mk 01.flac "GH Ann 1" "Ann" "Greatest Hits"
mk 02.flac "GH Ann 2" "Ann" "Greatest Hits"
mk 03.mp3 "GH Bob 1" "Bob" "Greatest Hits"
mk 04.flac "Summer Cat" "Cat" "Summer Mix" ALBUMARTIST "Various Artists"
mk 05.mp3 "Summer Dan" "Dan" "Summer Mix" TPE2 "Various Artists"
mk 06.ogg "Summer Eve" "Eve" "Summer Mix" "ALBUM ARTIST" "Various Artists"
mk 07.flac "Winter Cat" "Cat" "Winter Mix"
mk 08.flac "Winter Dan" "Dan" "Winter Mix"
mk 09.flac "Blue One" "Weezer" "Blue Album"
mk 10.mp3 "Blue Two" "weezer " " blue album "
mk 11.ogg "Blue Three" "WEEZER" "BLUE ALBUM"
rm tone.wav
quiet() { "$tool" "$@" 2>/dev/null | grep -v '^\['; }
echo "== fresh library.db"; quiet Music fresh.db
# An older library.db: the tracks table without the album-artist and genre-key columns, play data kept.
cp fresh.db old.db
sqlite3 old.db "UPDATE tracks SET play_count = 5 WHERE file_name = '04.flac'; DROP INDEX idx_tracks_album_key;
  ALTER TABLE tracks DROP COLUMN album_artist; ALTER TABLE tracks DROP COLUMN genre_keys;
  DELETE FROM meta WHERE key = 'genre_keys_version'; DELETE FROM library_overview;"
echo "== old library.db, first open"; quiet Music old.db
echo "   plays kept: $(sqlite3 old.db "SELECT file_name || ' ' || album_artist || ' plays ' || play_count FROM tracks WHERE file_name = '04.flac';")"
echo "== old library.db, second open"; quiet Music old.db | head -2
