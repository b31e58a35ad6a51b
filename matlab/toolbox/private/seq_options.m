function options = seq_options(caller, arguments, options, required)
  % Name-value ARGUMENTS of the sarvik_seq_* function CALLER, given after
  % its REQUIRED inputs, over the defaults in the struct OPTIONS, whose
  % field names are the option names (matched in any case). An unknown,
  % repeated or valueless name is refused with sarvik:badOption.
  names = fieldnames(options);
  given = false(size(names));
  for k = 1:2:numel(arguments)
    name = arguments{k};
    if ~(ischar(name) && (isrow(name) || isempty(name)))
      error('sarvik:badOption', '%s: expected an option name (%s) as input %d; it is %s.', ...
            caller, strjoin(names', ', '), required + k, ptx_describe(name));
    end
    match = find(strcmpi(name, names));
    if isempty(match)
      error('sarvik:badOption', '%s: unknown option ''%s''; the options are %s.', caller, name, strjoin(names', ', '));
    end
    if given(match)
      error('sarvik:badOption', '%s: option %s is given more than once.', caller, names{match});
    end
    if k + 1 > numel(arguments)
      error('sarvik:badOption', '%s: option %s has no value.', caller, names{match});
    end
    given(match) = true;
    options.(names{match}) = arguments{k + 1};
  end
end
