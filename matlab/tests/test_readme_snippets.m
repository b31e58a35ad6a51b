function test_readme_snippets(readme)
  % The README's Octave/MATLAB blocks marked to run as given (an HTML
  % comment "<!-- octave: runs as given -->" right before the fence) run as
  % a reader would paste them into a fresh session: each in a workspace of
  % its own, with nothing defined beforehand. The loop that splits a long
  % sarvik_spins run into calls must give the rows of one call, bit for bit.
  text = fileread(readme);
  blocks = regexp(text, '<!-- octave: runs as given -->\r?\n```matlab\r?\n(.*?)```', 'tokens');
  check(~isempty(blocks), 'no block of %s is marked to run as given', readme);
  chunk_loops = 0;
  for b = 1:numel(blocks)
    code = blocks{b}{1};
    [ok, vars, message] = run_snippet(code);
    check(ok, 'README block %d fails as given: %s\n%s', b, message, code);
    if ok && ~isempty(strfind(code, 'for first = '))
      chunk_loops = chunk_loops + 1;
      whole = sarvik_spins(vars.b1x, vars.b1y, vars.tp, vars.offsets, vars.t1, vars.t2, [0 0 1]);
      check(numel(vars.offsets) > 10000 && isequal(size(vars.M), [numel(vars.offsets) 3]) && ...
            all(same_bits(vars.M(:), whole(:))), ...
            'the README''s chunked calls do not give the rows of one call (%d spins)', numel(vars.offsets));
    end
  end
  check(chunk_loops == 1, 'the README''s loop over chunks of spins is not marked to run as given');
end

function [ok, vars, message] = run_snippet(code)
  % Runs CODE in this function's own workspace and returns its variables.
  ok = true;
  message = '';
  try
    evalc(code);
  catch err
    ok = false;
    message = err.message;
  end
  vars = struct();
  for name = who()'
    if ~any(strcmp(name{1}, {'code', 'ok', 'message', 'err', 'vars'}))
      vars.(name{1}) = eval(name{1});
    end
  end
end
