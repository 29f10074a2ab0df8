# fish completion for lorvane
set -l commands scan dump
complete -c lorvane -f
complete -c lorvane -n "not __fish_seen_subcommand_from $commands" -a scan -d 'Scan a folder without a window'
complete -c lorvane -n "not __fish_seen_subcommand_from $commands" -a dump -d 'Show the tags of files'
complete -c lorvane -n "not __fish_seen_subcommand_from $commands" -a '(__fish_complete_directories)'
complete -c lorvane -s h -l help -d 'Print the usage'
complete -c lorvane -l version -d 'Print the version'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l output-dir -r -a '(__fish_complete_directories)' -d 'Store the archive in DIR'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l list -d 'Print every stored sample'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l json -d 'With --list, one JSON object per sample'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l dry-run -d 'Write no archive'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l summary -d 'Count the files of each report item'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l all-tags -d 'Also read tags beyond the start of files'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l read-ahead -x -d 'Files in flight'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -l per-item -x -d 'Samples stored of each report item'
complete -c lorvane -n '__fish_seen_subcommand_from scan' -a '(__fish_complete_directories)'
complete -c lorvane -n '__fish_seen_subcommand_from dump' -l json -d 'One JSON object per file or archive entry'
complete -c lorvane -n '__fish_seen_subcommand_from dump' -l classes -d 'Show the class of every item'
complete -c lorvane -n '__fish_seen_subcommand_from dump' -l raw -d 'The bytes a scan would store'
complete -c lorvane -n '__fish_seen_subcommand_from dump' -F
