# SPDX-License-Identifier: Apache-2.0
# fish completion for tessaret: options and their values (modes, crypto
# choices, key sizes, work levels, io-config codes), files where an option
# takes one, and image files for the other words. One option a line: another
# spelling of an option is one more -o (single dash) or -l (two dashes).

# Image files and folders that complete the word under the cursor.
function __tessaret_images
    for path in (commandline -ct)*
        if test -d $path
            printf '%s/\n' $path
        else if string match -qir '\.(jpe?g|png|ppm)$' -- $path
            printf '%s\timage\n' $path
        end
    end
end

# Words that are not an option's value name images.
complete -c tessaret -f -a '(__tessaret_images)'

complete -c tessaret -o pin -l pin -o p -x -a "-\t'ask on the terminal' \*\t'survey 100 random PINs'" -d 'the PIN'
complete -c tessaret -o pin-file -l pin-file -r -F -d 'the PIN from the first line of a file'
complete -c tessaret -o key -l key -o k -x -a "-\t'ask on the terminal'" -d 'use this hexadecimal key; no image is read'
complete -c tessaret -o key-file -l key-file -r -F -d 'the key from the first line of a file'
complete -c tessaret -o factor -l factor -o f -x -d 'extra text mixed into the derivation'
complete -c tessaret -o session-key -l session-key -o y -x -d 'a hexadecimal number: another walk through the pixels'
complete -c tessaret -o work -l work -o w -x -a "0\tnone 1\t'64 MiB' 2\t'256 MiB' 3\t'1 GiB'" -d 'Argon2id work on the PIN, part of the key'
complete -c tessaret -o mode -l mode -o m -x -a "lowxor pixelxor lowmerge product colorcode simplepix \*\t'survey all six'" -d 'harvest mode'
complete -c tessaret -o aes -l aes -o a -x -a '96 128 192 256' -d 'key size in bits'
complete -c tessaret -o pool -l pool -o o -x -d 'number of keys to derive (k multiplies by 1024; 0: all)'
complete -c tessaret -o key-index -l key-index -o n -x -d 'key of the pool to select'
complete -c tessaret -o stdout -l stdout -o s -x -a "h\thexadecimal b\t'binary digits' r\tbase64" -d 'keys to print: [first][:[count]] then h, b or r'
complete -c tessaret -o encrypt -l encrypt -o e -d 'encrypt the input with the selected key'
complete -c tessaret -o decrypt -l decrypt -o d -d 'decrypt the input with the selected key'
complete -c tessaret -o crypto -l crypto -o c -x -a "a\tAES-GCM x\tXChaCha20-Poly1305 ax\t'both in cascade' age\t'an age file'" -d 'cipher'
complete -c tessaret -o text -l text -o t -r -F -a "-\t'raw bytes from standard input'" -d 'input file'
complete -c tessaret -o output -l output -o u -r -F -a "-\t'raw bytes to standard output'" -d 'output file'
complete -c tessaret -o io-config -l io-config -o x -x -a "01\t'base64 in, base64 out' 0f\t'base64 in, file out' f1\t'file in, base64 out' ff\t'file in, file out' 0_\t'base64 in, nothing out' f_\t'file in, nothing out'" -d 'input and output, and the end-of-data marker'
complete -c tessaret -o 01 -d 'base64 lines in, base64 lines out'
complete -c tessaret -o 0f -d 'base64 lines in, the -output file out'
complete -c tessaret -o f1 -d 'the -text file in, base64 lines out'
complete -c tessaret -o ff -d 'the -text file in, the -output file out'
complete -c tessaret -o 0_ -d 'base64 lines in, nothing out'
complete -c tessaret -o f_ -d 'the -text file in, nothing out'
complete -c tessaret -o quiet -l quiet -o q -d 'no report on standard error: only warnings and failures'
complete -c tessaret -o age-identity -l age-identity -d 'print the age identity file lines of the selected key'
complete -c tessaret -o age-recipient -l age-recipient -d 'print the age recipient of the selected key'
complete -c tessaret -o age-plugin -l age-plugin -d 'print an identity file for age-plugin-tessaret'
complete -c tessaret -o age-to -l age-to -x -d 'with -e -c age, encrypt to this age recipient too'
complete -c tessaret -o age-keys -l age-keys -r -F -d 'with -d, try the identities of this age identity file'
complete -c tessaret -o h -o help -l help -d 'print the usage'
complete -c tessaret -o version -l version -d 'print the versions and the licence'
