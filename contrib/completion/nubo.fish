# fish completion for nubo. Load it with `nubo completion fish | source`, or install it as
# ~/.config/fish/completions/nubo.fish.
function __nubo_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    $words[1] $words[2..-1] "$current" --generate-shell-completion 2>/dev/null
end
complete -c nubo -a '(__nubo_complete)'
