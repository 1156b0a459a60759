# fish completion for tarvo-flash: the long options of `tarvo-flash --help`,
# made, as the bash and zsh completions' are, from the programme's table of
# options between BEGIN OPTIONS and END OPTIONS (a test holds each of them to
# the table and to the programme's help; --trace[=LEVEL] is offered bare, its
# level goes after "=" only). Values: file names, the adapters' ports or a
# few words, as the table says; the other values (addresses, serial numbers,
# ...) are the operator's to type, and so is the unit address.

function __tarvo_flash_ports
    for port in /dev/ttyUSB* /dev/serial/by-id/*
        test -e $port; and echo $port
    end
end

# BEGIN OPTIONS: made from the table of options (app/cli/options.cpp) by the build target cli_files
complete -c tarvo-flash -f
complete -c tarvo-flash -l serial -x -d 'The adapter with this serial number; more than once: the unit behind each, all at once'
complete -c tarvo-flash -l description -x -d 'The adapter with this description'
complete -c tarvo-flash -l port -x -a '(__tarvo_flash_ports)' -d 'The adapter at this port'
complete -c tarvo-flash -l index -x -d 'The adapter at this position of --list'
complete -c tarvo-flash -l location -x -d 'The adapter at this USB place; more than once: the unit behind each, all at once'
complete -c tarvo-flash -l all -d 'Every adapter found: the unit behind each, all at once'
complete -c tarvo-flash -l slots -r -F -d 'The slots of this map, the unit behind each, all at once'
complete -c tarvo-flash -l wait -d 'Wait for the adapters to appear, up to SECONDS'
complete -c tarvo-flash -l address -x -d 'The unit\'s bus address (instead of ADDRESS)'
complete -c tarvo-flash -l image -r -F -d 'Flash this release file instead of the built-in image'
complete -c tarvo-flash -l hw-reset -d 'Enter the bootloader by a reset pulse on RTS'
complete -c tarvo-flash -l deadline -x -d 'End the run with TIMEOUT_ERROR when it takes longer'
complete -c tarvo-flash -l batch -d 'No Enter prompt at the end'
complete -c tarvo-flash -l log -r -F -d 'Append a JSON record of the run to this file'
complete -c tarvo-flash -l json -d 'The run\'s events as JSON lines instead of the console text'
complete -c tarvo-flash -l color -x -a 'auto always never' -d 'PASS in green and FAIL in red: auto, always or never'
complete -c tarvo-flash -l tag -x -d 'Add KEY=VALUE to the record\'s tags'
complete -c tarvo-flash -l expect-sha256 -x -d 'Refuse any image whose SHA-256 is not this'
complete -c tarvo-flash -l job -r -F -d 'Take the image, hash, address, deadline, log, slots and tags from this JSON file'
complete -c tarvo-flash -l station -d 'An operator\'s loop at a fixture: flash every slot per Enter or scan, or as plugged in'
complete -c tarvo-flash -l serve -d 'A live page of the slots and an HTTP API at this IP:PORT'
complete -c tarvo-flash -l serve-token-file -r -F -d 'The token that starting and stopping over HTTP need'
complete -c tarvo-flash -l trace -d 'Write traces of levels 1 to LEVEL to standard error'
complete -c tarvo-flash -l trace-file -r -F -d 'Append the traces to this file instead'
complete -c tarvo-flash -l list -d 'List the adapters, one per line, and exit'
complete -c tarvo-flash -l version -d 'Show the programme\'s and the built-in image\'s versions'
complete -c tarvo-flash -l help -d 'Show the options and exit'
# END OPTIONS
