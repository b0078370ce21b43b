#!/usr/bin/env bash
# The README's everyday tasks, run as they are written: each command line of "Everyday tasks" is
# taken from the README and run with the built program on pictures made for it in a home folder
# of its own, and what the README promises of it is checked with ImageMagick and exiftool.
# Every command there is checked by a row below, and every row finds its command.
# Usage: readme.sh PROGRAM README LAUNCHER. Exit 77 (skipped) when ImageMagick or exiftool is
# missing.
set -u

# Rows whose options this build does not have yet. They run and are expected to fail; one that
# passes is a failure too, so that it leaves this list.
en_attente=()

program=$(realpath "$1")
readme=$2
launcher=$3
# Debian's own ImageMagick, whatever PATH finds first.
convert=/usr/bin/convert
identify=/usr/bin/identify
source "$(dirname "$0")/outils-requis.sh"
outils_requis "imagemagick, libimage-exiftool-perl" "$convert" "$identify" exiftool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command lines of the everyday tasks: the lines of their sh blocks that call the program.
mapfile -t commandes < <(awk '
    /^## / { dans = ($0 == "## Everyday tasks") }
    dans && /^```/ { bloc = !bloc; next }
    dans && bloc && /^kelmo_resizer / { print }' "$readme")

# Pictures.
photo() { # WxH FILE: a photo, quick to make
    mkdir -p "$(dirname "$2")"
    "$convert" -size "$1" gradient:blue-orange -quality 95 "$2"
}
lourde() { # WxH FILE: a photo of noise, heavier than the weight bound at any usual quality
    mkdir -p "$(dirname "$2")"
    "$convert" -size "$1" xc:gray +noise Random -quality 95 "$2"
}
exif() { # FILE: the tags a camera writes, the position and serial number included
    exiftool -q -overwrite_original -DateTimeOriginal='2023:07:14 10:20:30' -Make=Nikon \
        -Model='D750' -Artist='Claire Martin' -Copyright='Claire Martin' -SerialNumber=3012345 \
        -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E "$1"
}
logo() { # FILE: a red disc on a transparent square
    mkdir -p "$(dirname "$1")"
    "$convert" -size 512x512 xc:none -fill red -draw 'circle 256,256 256,40' "$1"
}

# Checks, each saying what is wrong on standard output.
taille() { # FILE FORMAT WxH
    [[ -f $1 ]] || { echo "no $(basename "$1")"; return 1; }
    local vu
    vu=$("$identify" -format '%m %wx%h' "$1" 2>&1)
    [[ $vu == "$2 $3" ]] || { echo "$(basename "$1") is $vu, not $2 $3"; return 1; }
}
poids() { # FILE KO: at most KO kilobytes of 1000 bytes
    local octets
    octets=$(stat -c %s "$1") || return 1
    ((octets <= $2 * 1000)) || { echo "$(basename "$1") weighs $octets bytes"; return 1; }
}
garde() { # FILE TAG...: each tag is in the file
    local tag
    for tag in "${@:2}"; do
        [[ -n $(exiftool -s3 "-$tag" "$1") ]] || { echo "$(basename "$1") lost $tag"; return 1; }
    done
}
perd() { # FILE TAG...: no tag of these is in the file
    local tag
    for tag in "${@:2}"; do
        [[ -z $(exiftool -s3 "-$tag" "$1") ]] || { echo "$(basename "$1") keeps $tag"; return 1; }
    done
}

# A row: its name, a pattern that finds its command among the README's, then the pictures made
# in the home folder before the command runs and what is checked after it (functions named
# avant_NAME and apres_NAME, run in the home folder).
lignes=(
    "courriel|--poids 500 --recursif"
    "web|-f webp -l 2048"
    "iphone|~/Images/iPhone"
    "png|-f png"
    "transparence|-f png"
    "boite|--boite 1920x1080"
    "pourcent|--pourcent 50"
    "remplir|--remplir 1080x1350"
    "nom|--nom '\{nom\}-web'"
    "essentielles|-l 1600 ~/Images/Appareil$"
    "toutes|--metadonnees toutes"
    "aucune|--metadonnees aucune"
    "date|--date-fichier"
)
V=Images/Vacances
avant_courriel() {
    lourde 2400x1800 $V/plage.jpg && lourde 1800x2400 "$V/jour 2/port.jpg" &&
        photo 800x600 $V/petite.jpg
}
apres_courriel() {
    taille $V/plage_1600.jpg JPEG 1600x1200 && poids $V/plage_1600.jpg 500 &&
        taille "$V/jour 2/port_1600.jpg" JPEG 1200x1600 && poids "$V/jour 2/port_1600.jpg" 500 &&
        taille $V/petite_1600.jpg JPEG 800x600
}
avant_web() { photo 4000x3000 Images/Site/accueil.jpg; }
apres_web() { taille Images/Site/accueil_2048.webp WEBP 2048x1536; }
avant_iphone() {
    mkdir -p Images/iPhone &&
        "$convert" -size 2016x1512 gradient:green-white Images/iPhone/IMG_0001.HEIC &&
        exif Images/iPhone/IMG_0001.HEIC
}
apres_iphone() {
    taille Images/iPhone/IMG_0001_1600.jpg JPEG 1600x1200 &&
        garde Images/iPhone/IMG_0001_1600.jpg DateTimeOriginal Make
}
avant_png() {
    mkdir -p Images/Captures && "$convert" -size 2560x1440 gradient: Images/Captures/ecran.png
}
apres_png() { taille Images/Captures/ecran_1280.png PNG 1280x720; }
avant_transparence() { logo Images/Captures/logo.png; }
apres_transparence() {
    local fichier=Images/Captures/logo_1280.png vu
    taille $fichier PNG 512x512 || return 1
    # A corner still transparent, the disc's middle still opaque red.
    vu=$("$identify" -format '%[fx:p{0,0}.a] %[fx:p{256,256}.a] %[fx:p{256,256}.r]' $fichier)
    [[ $vu == "0 1 1" ]] ||
        { echo "logo_1280.png: corner alpha, middle alpha and red are $vu"; return 1; }
}
avant_boite() { photo 4000x3000 Images/Diaporama/salon.jpg; }
apres_boite() { taille Images/Diaporama/salon_1920x1080.jpg JPEG 1440x1080; }
avant_pourcent() { avant_png; }
apres_pourcent() { taille Images/Captures/ecran_50pc.jpg JPEG 1280x720; }
avant_remplir() { photo 4000x3000 Images/Publication/concert.jpg; }
apres_remplir() { taille Images/Publication/concert_1080x1350.jpg JPEG 1080x1350; }
avant_nom() { photo 3000x2000 $V/photo.jpg; }
apres_nom() { taille $V/photo-web.jpg JPEG 1600x1067; }
A=Images/Appareil
avant_essentielles() { photo 3000x2000 $A/DSC_0001.jpg && exif $A/DSC_0001.jpg; }
apres_essentielles() {
    taille $A/DSC_0001_1600.jpg JPEG 1600x1067 &&
        garde $A/DSC_0001_1600.jpg DateTimeOriginal Make Model Artist Copyright &&
        perd $A/DSC_0001_1600.jpg GPSLatitude GPSLongitude SerialNumber
}
avant_toutes() { avant_essentielles; }
apres_toutes() { garde $A/DSC_0001_1600.jpg DateTimeOriginal Make GPSLatitude GPSLongitude; }
avant_aucune() { avant_essentielles; }
apres_aucune() {
    taille $A/DSC_0001_1600.jpg JPEG 1600x1067 &&
        perd $A/DSC_0001_1600.jpg DateTimeOriginal Make Artist Copyright GPSLatitude
}
avant_date() { avant_png && touch -d '2021-05-01 12:00:00' Images/Captures/ecran.png; }
apres_date() {
    local avant apres
    avant=$(stat -c %Y Images/Captures/ecran.png)
    apres=$(stat -c %Y Images/Captures/ecran_1600.jpg) || return 1
    ((avant == apres)) || { echo "ecran_1600.jpg dated $apres, its original $avant"; return 1; }
}

fail=0
passed=0
pending=0
attendue() { # NAME: whether the row waits for options this build lacks
    local nom
    for nom in "${en_attente[@]}"; do [[ $nom == "$1" ]] && return 0; done
    return 1
}
((${#commandes[@]} > 0)) || { echo "FAIL: no command line under \"## Everyday tasks\""; exit 1; }
declare -A vues=()
for ligne in "${lignes[@]}"; do
    nom=${ligne%%|*}
    motif=${ligne#*|}
    trouvees=()
    for c in "${commandes[@]}"; do
        [[ $c =~ $motif ]] && trouvees+=("$c") && vues[$c]=1
    done
    if ((${#trouvees[@]} != 1)); then
        echo "FAIL $nom: ${#trouvees[@]} command lines of the README match \"$motif\", not 1"
        fail=1
        continue
    fi
    commande=${trouvees[0]}
    home=$work/$nom
    mkdir -p "$home"
    resultat=$(
        cd "$home" || exit 1
        "avant_$nom" >/dev/null 2>&1 || { echo "the pictures could not be made"; exit 1; }
        originaux=$(find Images -type f -exec md5sum {} + | sort)
        lancer() {
            HOME=$home bash -c "$(printf %q "$program")${commande#kelmo_resizer}" >out 2>err ||
                { echo "exit code $?: $(head -c 300 err)"; exit 1; }
        }
        lancer
        "apres_$nom" || exit 1
        # Run again, it makes no second copies; and the originals are as they were.
        fichiers=$(find Images -type f | sort)
        lancer
        [[ $(find Images -type f | sort) == "$fichiers" ]] ||
            { echo "a second run made new files"; exit 1; }
        md5sum --quiet -c <(echo "$originaux") >/dev/null 2>&1 ||
            { echo "an original changed"; exit 1; }
    )
    code=$?
    if attendue "$nom"; then
        if ((code == 0)); then
            echo "FAIL $nom: passes, take it out of en_attente ($commande)"
            fail=1
        else
            echo "pending $nom: $resultat"
            ((pending += 1))
        fi
    elif ((code != 0)); then
        echo "FAIL $nom: $commande: $resultat"
        fail=1
    else
        ((passed += 1))
    fi
done
for c in "${commandes[@]}"; do
    [[ -n ${vues[$c]-} ]] || { echo "FAIL: no row checks \"$c\""; fail=1; }
done

# The launcher's comment, as the README shows it.
comment=$(sed -n 's/^Comment=//p' "$launcher")
if ! tr '\n' ' ' <"$readme" | grep -qF "**Kelmo Resizer**: *$comment*"; then
    echo "FAIL: the README does not show the launcher's comment \"$comment\""
    fail=1
fi

echo "$passed tasks as the README says, $pending pending (${en_attente[*]})"
exit $fail
